/*
 * Checks a command's seconds argument, reports failures on stderr and records the last one, and
 * tells why a file cannot be read. ReportError and UsageError both go through RecordFailure before
 * printing, so LastFailure holds what was last reported for --json's error document. Messages are
 * wrapped to the terminal's width only when stderr is a terminal, and otherwise stay on one line.
 * ReportError returns kExitFailed and UsageError returns kExitUsage, so callers can return their
 * result directly.
 */
#include "cli/args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "cli/progress.h"
#include "cli/terminal.h"

namespace cli {

std::optional<double> ParseSeconds(std::string_view text) {
  // Any text longer than 16 characters is refused before strtod sees it.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed. `!(value >= 0)` also rejects NaN, and anything above 86400 is
  // refused.
  if (end == copy.c_str() || *end != '\0' || !(value >= 0) || value > 86400) return std::nullopt;
  // Requiring a leading digit also rejects a sign, a leading blank and ".5".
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

namespace {

// A message for a person wraps at the terminal's width, under its first
// line; a log or a script gets it on one line, as it always did.
std::string Fitted(std::string_view text, size_t used, size_t indent) {
  if (!IsTerminal(stderr)) return std::string(text);
  return Wrap(text, TextColumns(stderr), indent, used);
}

std::string ErrorHead(int32_t status) {
  char head[24];
  // The cast makes a status of -1 print as 0xFFFFFFFF. The head always fits the 24-byte buffer.
  std::snprintf(head, sizeof head, "error 0x%08X: ", static_cast<unsigned>(status));
  return head;
}

}  // namespace

int ReportError(int32_t status, std::string_view text) {
  RecordFailure(status, text);
  // Progress lines on the terminal step aside for it.
  StderrLine(ErrorHead(status) + Fitted(text, 17, 2));
  return kExitFailed;
}

int ReportError(int32_t status, std::string_view text, std::string_view advice) {
  RecordFailure(status, std::string(text) + "; " + std::string(advice));
  StderrLine(ErrorHead(status) + Fitted(text, 17, 2) + "\n  " + Fitted(advice, 2, 2));
  return kExitFailed;
}

std::string UnreadableReason(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failing open gives the system's text for errno.
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  // A directory can open read-only without error, so it is caught with fstat and reported with
  // EISDIR's text.
  return directory ? std::strerror(EISDIR) : std::string();
}

int UsageError(std::string_view message) {
  RecordFailure(-1, message);
  // The 6 passed as already used is the width of the "snav: " prefix.
  std::fprintf(stderr, "snav: %s\n", Fitted(message, 6, 2).c_str());
  return kExitUsage;
}

}  // namespace cli
