#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// snav's defaults for the options of every command: an INI file of
// "key = value" lines, at the top or under [snav]; lines beginning with '#'
// or ';' are comments. The last line of a key wins. Values are checked by
// the command line, which knows the options they fill.
namespace cli {

inline constexpr std::string_view kConfigKeys[] = {"user", "wait", "parallel", "timeout", "password_file"};
inline constexpr size_t kMaxConfigSize = 64 * 1024;

struct ConfigEntry {
  std::string value;
  int line = 0;
};

struct ConfigFile {
  std::string path;                            // as messages name it
  std::map<std::string, ConfigEntry> entries;  // known keys only
  std::vector<std::string> warnings;           // "PATH:LINE: ...", unknown keys and sections
};

// $XDG_CONFIG_HOME/snav/config (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/snav/config; "" without either.
std::string ConfigPath();

// Reads the file at path; a missing one has no entries. False for a file
// that cannot be read or a line that is neither a key, a section nor a
// comment; error then says so, "PATH:LINE: ..." for a line.
bool ReadConfigFile(const std::string& path, ConfigFile& config, std::string& error);
// The same over text, with path for the messages.
bool ReadConfigText(std::string_view text, const std::string& path, ConfigFile& config, std::string& error);

}  // namespace cli
