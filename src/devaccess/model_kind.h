#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace devaccess {

// Server kinds: 0 HTTP-API firmware, 1 to 4 the legacy families, -1 unknown.
enum ServerKind : int32_t {
  kKindUnknown = -1,
  kKindHttpApi = 0,
  kKindLegacy1 = 1,
  kKindLegacy2 = 2,
  kKindLegacy3 = 3,
  kKindLegacy4 = 4,
};

// The model part of a firmware version "model-brand-build": the text before
// its second "-", into model[size]. kApiModelCut when it does not fit (the
// buffer then holds the first size - 1 characters) or when there is no
// second "-" (the buffer is left unchanged).
int32_t ModelFromFirmwareVersion(std::string_view version, char* model, size_t size);

// The legacy kind of a model text; some models are renamed in the buffer.
int32_t KindFromModelText(char* model, size_t size);

// Model names are read by position: the third character is the series
// ('2', '3', '5', '6', '7'), the sixth tells whether the model has wireless,
// and the ninth tells the two KM1100 builds apart. Firmware versions begin
// with the model name, so the same rules read them.

// The series: the third character, '\0' for a shorter text.
char ModelSeries(std::string_view model);

// The model class of the legacy libraries: the series, except that "RB5510"
// models count as '6'.
char ModelClass(std::string_view model);

// Series '7' or a name that begins with "QD": the models that answer
// capability queries and may run the HTTP-API firmware.
bool IsSeries7Model(std::string_view model);

// The sixth character says wireless ('3', '4' or '7').
bool ModelNameSaysWireless(std::string_view model);

// The name that KM1100 and RB5100 models are known by ("RB6620", "RB6610",
// "RB5500"): six characters that replace the first six of the model. Empty
// for every other model. The discovery list compares exactly; the legacy
// libraries ignore case.
std::string_view RenamedModelPrefix(std::string_view model, bool ignore_case);

}  // namespace devaccess
