#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// kExitProblems: snav doctor found at least one problem.
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitProblems = 3 };

struct GlobalOptions {
  bool json = false;
  bool verbose = false;
};

// "00-02-D1-11-22-33", "00:02:d1:11:22:33" or "0002D1112233" -> "0002D1112233".
std::optional<std::string> NormaliseMacText(std::string_view text);

// A non-negative decimal number of seconds ("5", "1.5").
std::optional<double> ParseSeconds(std::string_view text);

// Prints "error 0x%08X: text" on stderr and returns kExitFailed.
int ReportError(int32_t status, std::string_view text);
// Prints "snav: message" on stderr and returns kExitUsage (for the checks
// that need the device's answers; the others happen while parsing).
int UsageError(std::string_view message);

}  // namespace cli
