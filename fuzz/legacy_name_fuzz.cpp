// Parameter names come from the application, scripts and snav's command line.
#include <cstdint>
#include <string>
#include <string_view>

#include "devaccess/legacy/legacy_status.h"
#include "devaccess/legacy/name_map.h"

using namespace devaccess;
using namespace devaccess::legacy;

// Input: one byte of server kind, the model text up to a NUL, then the name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t kind = data[0] % 6 - 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string model(rest.substr(0, nul));
  std::string name(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  LegacyName id;
  int32_t rc = TranslateName(name, kind, id);
  if (rc != kSmOk && rc != kSmInvalidArgument && rc != kSmNameNotAccepted) __builtin_trap();
  if (rc == kSmInvalidArgument && name.size() <= 256) __builtin_trap();
  if (rc != kSmOk) return 0;
  if (id.index < -1 || id.index > 999) __builtin_trap();
  LegacyLocation loc;
  rc = ResolveName(id.id, model, loc);
  if (rc == kSmOk) {
    if (loc.section.empty() || loc.key.empty()) __builtin_trap();
    if (loc.section.find_first_of("[]<>\r\n") != std::string::npos) __builtin_trap();
  } else if (rc != kCfgNotMapped) {
    __builtin_trap();
  }
  std::string v = ConvertReadValue(id.id, model, name);
  v = ConvertWriteValue(id.id, model, v);
  (void)v;
  return 0;
}
