#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The sectioned configuration file of legacy devices ("config.ini"):
// "[section]" lines, "<key>" lines, each followed by its value line or by
// indexed value lines "(n)value" in ascending order of n. Names compare
// without regard to case. Plain functions over text, plus file wrappers that
// never leave a half-written local copy behind.
namespace devaccess::legacy {

inline constexpr int kNoIndex = -1;
// Lines are compared on their first kLineLimit characters, as the devices'
// own readers do; longer lines are kept whole and never split into more lines.
inline constexpr size_t kLineLimit = 259;
// A local copy larger than this is not a configuration file.
inline constexpr size_t kMaxConfigSize = 1024 * 1024;

// The value of key in section (index n or kNoIndex). kCfgNotFound when absent
// (value then empty).
int32_t ConfigGet(std::string_view text, std::string_view section, std::string_view key, int index,
                  std::string& value);

// Writes value into text. A section whose name begins with "image" first gets
// the key "mode" ("save") when it lacks it. kSmInvalidArgument for names or a
// value that would break the line structure (CR, LF, NUL; names with brackets).
int32_t ConfigSet(std::string& text, std::string_view section, std::string_view key, int index,
                  std::string_view value);

// Every line loses its CR and LF characters and ends with LF.
std::string NormaliseLines(std::string_view text);
// The same lines ending with CR LF, as the device wants them.
std::string WithCrLf(std::string_view text);

// File forms. A missing or unreadable file: kCfgNoLocalCopy.
int32_t ReadConfigFile(const std::string& path, std::string& text);
// Writes through a temporary file in the same folder and renames it over
// path, so readers see the old or the new copy, never a mix.
int32_t WriteConfigFile(const std::string& path, std::string_view text);
int32_t ConfigFileGet(const std::string& path, std::string_view section, std::string_view key, int index,
                      std::string& value);
int32_t ConfigFileSet(const std::string& path, std::string_view section, std::string_view key, int index,
                      std::string_view value);

bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace devaccess::legacy
