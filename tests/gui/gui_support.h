#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <wx/intl.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "netenv/netenv_detector.h"

namespace guitest {

// The PC the tests pretend to run on: one Ethernet adapter "eth0" (index 2)
// with 192.168.0.10/24 and the gateway 192.168.0.1; always 0.
int32_t ReadTestAdapterTable(AdapterTable& table);

// build/screenshots (the folder is created).
std::string ScreenshotDir();
// Saves what the screen shows of the window as PNG; false when it could not.
bool SaveScreenshot(wxWindow* window, const std::string& name);

// Handles what is queued: pending events and a few rounds of the event loop.
void Settle();

// Shown top-level window with this (XRC) name, or null.
wxWindow* FindShownTopLevel(const wxString& name);
// Sends a button click as the user's click would.
void Click(wxWindow* button);
// Controls whose best size does not fit their actual size or that reach
// outside their parent's client area, as "name: reason" lines.
std::vector<std::string> ClippedControls(wxWindow* top);

// The languages of the wizard's catalogues: the locale the user sets (LANG),
// the catalogue's folder, and "Next" as that catalogue has it, proof that it
// was loaded.
struct Language {
  const char* locale;
  const char* code;
  const char* next;
};
extern const Language kLanguages[5];
inline void PrintTo(const Language& language, std::ostream* out) { *out << language.code; }

// The wizard's own start-up lookup (CZN4AppBase::CreateUserLocale) under
// LC_ALL=locale, for as long as the scope lives; English again afterwards.
class LanguageScope {
 public:
  explicit LanguageScope(const Language& language);
  ~LanguageScope();
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;
  // Whether the "i18n" catalogue of that language translates.
  bool Loaded() const;

 private:
  Language language_;
  std::string saved_lc_all_;
  bool had_lc_all_ = false;
  std::unique_ptr<wxLocale> locale_;
};

}  // namespace guitest
