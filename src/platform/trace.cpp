#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<bool>& Enabled() {
  static std::atomic<bool> on = [] {
    const char* env = std::getenv("SNAV_TRACE");
    return env != nullptr && std::strcmp(env, "0") != 0 && *env != '\0';
  }();
  return on;
}

}  // namespace

bool TraceEnabled() { return Enabled().load(std::memory_order_relaxed); }

void SetTraceEnabled(bool on) { Enabled().store(on, std::memory_order_relaxed); }

void Trace(const char* tag, const char* format, ...) {
  if (!TraceEnabled()) return;
  char line[1024];
  int n = std::snprintf(line, sizeof line, "[%s] ", tag);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  va_end(args);
  // One write per line keeps lines from different threads whole.
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace platform
