#include "devaccess/model_kind.h"

#include <strings.h>

#include <cstring>

#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

void CopyCut(std::string_view text, char* out, size_t size) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int32_t ModelFromFirmwareVersion(std::string_view version, char* model, size_t size) {
  if (model == nullptr || size == 0) return kSmInvalidArgument;
  size_t first = version.find('-');
  size_t second = first == std::string_view::npos ? first : version.find('-', first + 1);
  if (second == std::string_view::npos) return kApiModelCut;
  std::string_view part = version.substr(0, second);
  CopyCut(part, model, size);
  return part.size() <= size - 1 ? kSmOk : kApiModelCut;
}

int32_t KindFromModelText(char* model, size_t size) {
  if (model == nullptr || size == 0) return kKindUnknown;
  std::string_view text(model, strnlen(model, size));
  auto starts = [&](const char* prefix) { return text.size() >= 6 && strncasecmp(model, prefix, 6) == 0; };
  for (const char* p : {"RB5510", "KM3305", "KM3302", "KM33x5", "KM33x2"})
    if (starts(p)) return kKindLegacy2;
  if (starts("KM1100")) {
    CopyCut(text.size() >= 9 && text[8] == 'A' ? "RB6620" : "RB6610", model, size);
    return kKindLegacy3;
  }
  if (starts("RB5100")) {
    CopyCut("RB5500", model, size);
    return kKindLegacy4;
  }
  if (text.size() < 3) return kKindUnknown;
  switch (text[2]) {
    case '7': return kKindLegacy1;
    case '6': return kKindLegacy2;
    case '3': return kKindLegacy3;
    case '2': return kKindLegacy4;
    default: return kKindUnknown;
  }
}

}  // namespace devaccess
