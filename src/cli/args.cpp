#include "cli/args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::optional<double> ParseSeconds(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0' || !(value >= 0) || value > 86400) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>(copy[0]))) return std::nullopt;  // no "inf", "-0", " 1"
  return value;
}

namespace {
std::optional<Failure> g_last_failure;
}  // namespace

void RecordFailure(int32_t status, std::string_view message) {
  g_last_failure = Failure{status, std::string(message)};
}

const std::optional<Failure>& LastFailure() { return g_last_failure; }

int ReportError(int32_t status, std::string_view text) {
  RecordFailure(status, text);
  std::fprintf(stderr, "error 0x%08X: %.*s\n", static_cast<unsigned>(status), static_cast<int>(text.size()),
               text.data());
  return kExitFailed;
}

int ReportError(int32_t status, std::string_view text, std::string_view advice) {
  RecordFailure(status, std::string(text) + "; " + std::string(advice));
  std::fprintf(stderr, "error 0x%08X: %.*s\n  %.*s\n", static_cast<unsigned>(status), static_cast<int>(text.size()),
               text.data(), static_cast<int>(advice.size()), advice.data());
  return kExitFailed;
}

std::string UnreadableReason(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return directory ? std::strerror(EISDIR) : std::string();
}

int UsageError(std::string_view message) {
  RecordFailure(-1, message);
  std::fprintf(stderr, "snav: %.*s\n", static_cast<int>(message.size()), message.data());
  return kExitUsage;
}

}  // namespace cli
