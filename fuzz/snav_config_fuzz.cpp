// snav's configuration file is the user's, but any program of theirs may
// have written it: no text may crash the reader or give a key it does not know.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cli::ConfigFile config;
  std::string error;
  const bool taken = cli::ReadConfigText(text, "config", config, error);
  if (taken != error.empty()) __builtin_trap();
  const long lines = std::count(text.begin(), text.end(), '\n') + 1;
  for (const auto& [key, entry] : config.entries) {
    if (std::find(std::begin(cli::kConfigKeys), std::end(cli::kConfigKeys), key) == std::end(cli::kConfigKeys))
      __builtin_trap();
    if (entry.line < 1 || entry.line > lines) __builtin_trap();
    if (entry.value.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
