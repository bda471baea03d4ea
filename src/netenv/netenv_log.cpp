/*
 * Formats each line into a 1024-byte stack buffer and passes it to Emit, which hands it to the
 * test sink when one is set and otherwise prints it on stdout only while tracing is on. The sink
 * and its lock are function-local statics, so they exist on first use whatever the order of static
 * initialisation.
 */
#include "netenv/netenv_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/trace.h"

namespace netenv {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

void Emit(const char* line) {
  {
    // The sink runs while this non-recursive lock is held, so a sink must not log or call
    // SetLogSink itself.
    std::lock_guard<std::mutex> hold(SinkLock());
    if (Sink()) {
      Sink()(line);
      return;
    }
  }
  if (!platform::TraceEnabled()) return;
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer output is cut to 1023 characters plus the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Emit(line);
}

void LogRoutine(const char* routine, const char* format, ...) {
  char line[1024];
  int n = std::snprintf(line, sizeof line, "[%s] ", routine);
  // At least three bytes must stay free after the prefix for "\r\n" and the terminator; a routine
  // name too long for that logs nothing.
  if (n < 0 || static_cast<size_t>(n) >= sizeof line - 3) return;
  va_list args;
  va_start(args, format);
  int m = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 2, format, args);
  va_end(args);
  // m is the untruncated length, so end is clamped: with a 10-byte prefix and a 2000-character
  // message, end becomes 1021 and "\r\n\0" fill bytes 1021 to 1023.
  size_t end = static_cast<size_t>(n) + (m < 0 ? 0 : static_cast<size_t>(m));
  if (end > sizeof line - 3) end = sizeof line - 3;
  line[end] = '\r';
  line[end + 1] = '\n';
  line[end + 2] = '\0';
  Emit(line);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace netenv
