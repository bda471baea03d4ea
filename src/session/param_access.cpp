#include "session/param_access.h"

namespace {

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
