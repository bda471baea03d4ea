/*
 * Reads model names by character position. It picks the model text out of a firmware version, maps
 * a model to its server kind and series, and gives the renamed prefix of KM1100 and RB5100 models.
 * KindFromModelText checks its fixed prefixes first, then the renames, and only then the series.
 */
#include "devaccess/model_kind.h"

#include <strings.h>

#include <cstring>

#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

// Copies at most size - 1 characters and always ends with a NUL, so size must be at least 1.
// Example: "KM3305" into size 4 gives "KM3".
void CopyCut(std::string_view text, char* out, size_t size) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The first six characters of the text are the prefix.
bool StartsSix(std::string_view text, const char* prefix, bool ignore_case) {
  if (text.size() < 6) return false;
  return ignore_case ? strncasecmp(text.data(), prefix, 6) == 0 : text.compare(0, 6, prefix) == 0;
}

}  // namespace

// Example: "KM3305-XY-123" keeps "KM3305". A version with only one '-' returns kApiModelCut before
// CopyCut runs, so the buffer is not touched.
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
  // strnlen keeps the scan inside the buffer when the text has no NUL.
  std::string_view text(model, strnlen(model, size));
  for (const char* p : {"RB5510", "KM3305", "KM3302", "KM33x5", "KM33x2"})
    if (StartsSix(text, p, true)) return kKindLegacy2;
  const std::string_view renamed = RenamedModelPrefix(text, true);
  if (!renamed.empty()) {
    const int32_t kind = StartsSix(text, "KM1100", true) ? kKindLegacy3 : kKindLegacy4;
    // The buffer then holds only the six-character name, cut to size - 1.
    CopyCut(renamed, model, size);
    return kind;
  }
  // Series '5', and any character not listed, gives kKindUnknown.
  switch (ModelSeries(text)) {
    case '7': return kKindLegacy1;
    case '6': return kKindLegacy2;
    case '3': return kKindLegacy3;
    case '2': return kKindLegacy4;
    default: return kKindUnknown;
  }
}

char ModelSeries(std::string_view model) { return model.size() >= 3 ? model[2] : '\0'; }

char ModelClass(std::string_view model) { return StartsSix(model, "RB5510", true) ? '6' : ModelSeries(model); }

bool IsSeries7Model(std::string_view model) { return ModelSeries(model) == '7' || model.starts_with("QD"); }

bool ModelNameSaysWireless(std::string_view model) {
  const char c = model.size() >= 6 ? model[5] : '\0';
  return c == '3' || c == '4' || c == '7';
}

std::string_view RenamedModelPrefix(std::string_view model, bool ignore_case) {
  // A ninth character 'A' selects "RB6620"; a shorter name counts as "RB6610".
  if (StartsSix(model, "KM1100", ignore_case)) return model.size() >= 9 && model[8] == 'A' ? "RB6620" : "RB6610";
  if (StartsSix(model, "RB5100", ignore_case)) return "RB5500";
  return {};
}

}  // namespace devaccess
