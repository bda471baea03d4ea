#include "session/interaction.h"

#include <wx/translation.h>

namespace session {

std::string Tr(const std::string& text) {
  if (wxTranslations::Get() == nullptr) return text;
  return wxGetTranslation(wxString::FromUTF8(text)).utf8_string();
}

}  // namespace session
