#include "cli/args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::optional<std::string> NormaliseMacText(std::string_view text) {
  // Twelve digits, or six pairs joined by one kind of separator.
  const bool separated = text.size() == 17;
  if (!separated && text.size() != 12) return std::nullopt;
  const char separator = separated ? text[2] : '\0';
  if (separated && separator != '-' && separator != ':') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (separated && i % 3 == 2) {
      if (c != separator) return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  return digits;
}

std::optional<double> ParseSeconds(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0' || !(value >= 0) || value > 86400) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>(copy[0]))) return std::nullopt;  // no "inf", "-0", " 1"
  return value;
}

int ReportError(int32_t status, std::string_view text) {
  std::fprintf(stderr, "error 0x%08X: %.*s\n", static_cast<unsigned>(status), static_cast<int>(text.size()),
               text.data());
  return kExitFailed;
}

int UsageError(std::string_view message) {
  std::fprintf(stderr, "snav: %.*s\n", static_cast<int>(message.size()), message.data());
  return kExitUsage;
}

}  // namespace cli
