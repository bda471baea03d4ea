#pragma once

#include <functional>
#include <string>

namespace netenv {

// Console lines of this layer, written exactly as formatted (they carry their
// own "\r\n"). Silent unless tracing is on (platform::TraceEnabled), then on
// stdout. Never pass a password, a key or an Authorization value.
// Note: It may be called from any thread.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "[routine] message\r\n".
void LogRoutine(const char* routine, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests capture the lines here; every line goes to the sink, traced or not.
// Pass an empty function to remove it.
void SetLogSink(std::function<void(const std::string&)> sink);

}  // namespace netenv
