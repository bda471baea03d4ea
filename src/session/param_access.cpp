#include "session/param_access.h"

#include <vector>

#include "devaccess/sm_status.h"

namespace {

// Large enough for any value a device keeps; the limit is applied after.
constexpr int32_t kWholeValueBytes = 4096;

constexpr const char* kSpellings[8][2] = {
    {"", ""},        {"1", "0"},       {"YES", "NO"},     {"yes", "no"},
    {"Yes", "No"},   {"TRUE", "FALSE"}, {"true", "false"}, {"True", "False"},
};

}  // namespace

int32_t ServerParamAccess::Get(const std::string& name, std::string& value) {
  char buffer[256] = {};
  int32_t length = sizeof buffer;
  value.clear();
  int32_t rc = ServerManager_GetParamValue(server_, name.c_str(), buffer, &length);
  if (rc == 0) value = buffer;
  return rc;
}

int32_t ParamAccess::GetLimited(const std::string& name, size_t size, std::string& value) {
  int32_t rc = Get(name, value);
  if (rc != 0) return rc;
  return HoldToSize(value, size);
}

int32_t ServerParamAccess::GetLimited(const std::string& name, size_t size, std::string& value) {
  // Read whole first: the legacy generation cuts a long value to the buffer
  // without saying so, and a cut value would be written back as it stands.
  std::vector<char> buffer(kWholeValueBytes, '\0');
  int32_t length = kWholeValueBytes;
  value.clear();
  int32_t rc = ServerManager_GetParamValue(server_, name.c_str(), buffer.data(), &length);
  if (rc != 0) return rc;
  value = buffer.data();
  if (value.size() + 1 >= buffer.size()) {  // filled to the brim: cut
    HoldToSize(value, size);
    return devaccess::kApiValueCut;
  }
  return HoldToSize(value, size);
}

int32_t HoldToSize(std::string& value, size_t size) {
  if (size == 0) return devaccess::kSmInvalidArgument;
  if (value.size() < size) return 0;
  size_t keep = size - 1;
  // Back to the start of a UTF-8 character.
  while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) --keep;
  value.resize(keep);
  return devaccess::kApiValueCut;
}

int32_t ServerParamAccess::Set(const std::string& name, const std::string& value) {
  return ServerManager_SetParamValue(server_, name.c_str(), value.c_str(), 1);
}

int BooleanSpelling(const std::string& value) {
  for (int s = 1; s < 8; ++s)
    if (value == kSpellings[s][0] || value == kSpellings[s][1]) return s;
  return 0;
}

std::string SpellBoolean(int spelling, bool on) {
  if (spelling < 1 || spelling > 7) return "";
  return kSpellings[spelling][on ? 0 : 1];
}

bool ReadsAsYes(const std::string& value) {
  for (int s = 1; s < 8; ++s)
    if (value == kSpellings[s][0]) return true;
  return false;
}
