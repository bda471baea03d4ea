#pragma once

#include "discovery/device_registry.h"  // NormaliseMacText

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

using ::NormaliseMacText;

// kExitProblems: snav doctor found at least one problem.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitProblems = 3 };

struct GlobalOptions {
  bool json = false;
  bool verbose = false;
  bool quiet = false;  // no progress on the terminal
  bool wide = false;   // tables as wide as their texts
  std::string log_json;  // --log-json FILE: the trace lines as JSON lines
};

// A non-negative decimal number of seconds ("5", "1.5").
std::optional<double> ParseSeconds(std::string_view text);

// Prints "error 0x%08X: text" on stderr and returns kExitFailed.
int ReportError(int32_t status, std::string_view text);
// Why a file cannot be opened for reading, in the system's words ("No such
// file or directory"); "" when it can.
std::string UnreadableReason(const std::string& path);
// As above, with what to do on a line of its own (a terminal's width stays
// readable); the recorded failure holds both.
int ReportError(int32_t status, std::string_view text, std::string_view advice);
// Prints "snav: message" on stderr and returns kExitUsage (for the checks
// that need the device's answers; the others happen while parsing).
int UsageError(std::string_view message);

// The last failure reported, for --json's error document: a usage error
// has status -1 (a failure without a code of its own).
struct Failure {
  int32_t status = -1;
  std::string message;
};
void RecordFailure(int32_t status, std::string_view message);
const std::optional<Failure>& LastFailure();

}  // namespace cli
