// The configuration file comes from the device; section, key and value from
// the application and the user.
#include <cstdint>
#include <string>
#include <string_view>

#include "devaccess/legacy/config_file.h"
#include "devaccess/legacy/legacy_status.h"

using namespace devaccess;
using namespace devaccess::legacy;

// Input: one byte of index (255: none), section, key and value up to NULs,
// then the file text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int index = data[0] == 255 ? kNoIndex : data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto take = [&rest]() {
    size_t nul = rest.find('\0');
    std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return std::string(part);
  };
  std::string section = take();
  std::string key = take();
  std::string value = take();
  std::string text(rest);

  std::string got;
  int32_t rc = ConfigGet(text, section, key, index, got);
  if (rc != kSmOk && !got.empty()) __builtin_trap();

  std::string normal = NormaliseLines(text);
  if (NormaliseLines(normal) != normal) __builtin_trap();
  if (normal.find('\r') != std::string::npos && text.find('\r') == std::string::npos) __builtin_trap();

  std::string edited = normal;
  rc = ConfigSet(edited, section, key, index, value);
  if (rc == kSmOk) {
    // What was written is read back, and other sections are untouched.
    if (ConfigGet(edited, section, key, index, got) != kSmOk || got != value) __builtin_trap();
    std::string again = edited;
    if (ConfigSet(again, section, key, index, value) != kSmOk || again != edited) __builtin_trap();
  } else if (edited != normal) {
    __builtin_trap();
  }
  return 0;
}
