#pragma once

namespace platform {

// Trace lines are silent unless enabled by SNAV_TRACE=1 in the environment or
// by SetTraceEnabled (snav -v); enabled lines go to stderr as "[tag] text".
// Never pass a password, a key or an Authorization value.
// Note: It may be called from any thread.
bool TraceEnabled();
void SetTraceEnabled(bool on);
void Trace(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
