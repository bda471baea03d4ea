/*
 * Reads snav's INI configuration file into a ConfigFile. ReadConfigFile reads a regular file of at
 * most kMaxConfigSize bytes and passes the text to ReadConfigText. ReadConfigText drives inih with
 * NextLine as the line reader and TakeKey as the key handler. Both get the same Reading, so the
 * handler knows the number of the line it is called for. Keys outside [snav], and unknown keys,
 * become warnings. A line that is too long or malformed fails the read with a PATH:LINE message.
 */
#include "cli/config_file.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace cli {
namespace {

// inih reads through this, a line a call, so that the handler knows the
// line it is called for.
struct Reading {
  std::string_view text;
  size_t at = 0;
  int line = 0;
  // A line number counted from 1, so 0 means no line was cut.
  int too_long = 0;  // the first line that did not fit inih's buffer
  size_t longest = 0;  // what fits it
  ConfigFile* config = nullptr;
  std::set<std::string> warned_sections;
};

char* NextLine(char* buffer, int size, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  // A buffer under two bytes has no room for a character and its terminator, so the stream ends
  // there.
  if (r.at >= r.text.size() || size < 2) return nullptr;
  ++r.line;
  size_t end = r.text.find('\n', r.at);
  end = end == std::string_view::npos ? r.text.size() : end + 1;
  std::string_view line = r.text.substr(r.at, end - r.at);
  r.at = end;
  // Without leading blanks inih takes no line as the continuation of the one
  // before: an indented key stays a key.
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  // Room for the line end and the terminator.
  r.longest = static_cast<size_t>(size) - 2;
  // With size 200, longest is 198; a line of 198 characters plus its newline is 199 bytes and
  // fits, while one of 199 characters plus its newline is cut to 199 bytes.
  if (line.size() > static_cast<size_t>(size) - 1) {
    if (r.too_long == 0) r.too_long = r.line;
    line = line.substr(0, static_cast<size_t>(size) - 1);
  }
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return buffer;
}

// Always returns 1, so inih never counts a key as an error line; ignored keys are only warnings.
int TakeKey(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  const std::string where = r.config->path + ":" + std::to_string(r.line) + ": ";
  // Keys before any section header arrive with an empty section and count as snav's.
  if (*section != '\0' && std::strcmp(section, "snav") != 0) {
    if (r.warned_sections.insert(section).second)
      r.config->warnings.push_back(where + "section [" + section + "] is not snav's; its keys are ignored");
    return 1;
  }
  if (std::find(std::begin(kConfigKeys), std::end(kConfigKeys), name) == std::end(kConfigKeys)) {
    r.config->warnings.push_back(where + "unknown key '" + name + "' is ignored");
    return 1;
  }
  // A later line of the same key overwrites the earlier entry, so the last line wins.
  r.config->entries[name] = ConfigEntry{value, r.line};
  return 1;
}

}  // namespace

std::string ConfigPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/snav/config";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/snav/config";
  return "";
}

bool ReadConfigText(std::string_view text, const std::string& path, ConfigFile& config, std::string& error) {
  config = ConfigFile();
  config.path = path;
  Reading r;
  r.text = text;
  r.config = &config;
  // inih returns 0 on success, otherwise the number of the first line it could not read.
  const int bad = ini_parse_stream(NextLine, &r, TakeKey, &r);
  // Whichever comes first: a line cut short may also read as a bad one.
  if (r.too_long != 0 && (bad <= 0 || r.too_long <= bad)) {
    error = path + ":" + std::to_string(r.too_long) + ": the line is too long (at most " + std::to_string(r.longest) +
            " characters)";
    return false;
  }
  if (bad != 0) {
    error = path + ":" + std::to_string(bad) + ": not 'key = value', a [section] or a comment";
    return false;
  }
  return true;
}

bool ReadConfigFile(const std::string& path, ConfigFile& config, std::string& error) {
  config = ConfigFile();
  config.path = path;
  // O_NONBLOCK keeps open from waiting on a FIFO; the fstat check below then rejects anything that
  // is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A missing file is not an error: config stays empty, with only its path set.
  if (fd < 0 && errno == ENOENT) return true;
  std::string text;
  int failure = fd < 0 ? errno : 0;
  struct stat st {};
  if (failure == 0 && fstat(fd, &st) != 0) failure = errno;
  if (failure == 0 && !S_ISREG(st.st_mode)) failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  char block[4096];
  // The loop stops once the text goes past the limit. A 65536-byte file ends on a read that
  // returns 0 and is accepted, while a longer one stops after at most one more block.
  while (failure == 0 && text.size() <= kMaxConfigSize) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  if (failure != 0) {
    error = path + ": " + std::strerror(failure);
    return false;
  }
  if (text.size() > kMaxConfigSize) {
    error = path + ": larger than " + std::to_string(kMaxConfigSize / 1024) + " KiB; not a configuration file";
    return false;
  }
  return ReadConfigText(text, path, config, error);
}

}  // namespace cli
