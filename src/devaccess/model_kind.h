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

}  // namespace devaccess
