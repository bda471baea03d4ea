#pragma once

#include <string>

namespace platform {

// Trace lines are silent unless enabled by SNAV_TRACE=1 in the environment or
// by SetTraceEnabled (snav -v); enabled lines go to stderr as
// "SECONDS [DEVICE] [tag] text": the seconds since the process started, with
// milliseconds (so that the steps of devices served at once read in order),
// and the device of the writing thread's TraceDevice, when it has one.
// Never pass a password, a key or an Authorization value.
// Note: It may be called from any thread; each line is one write.
bool TraceEnabled();
void SetTraceEnabled(bool on);
void Trace(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Also writes every trace line, whether or not TraceEnabled, to path as a JSON
// line: {"time": UTC ISO 8601 with milliseconds, "tag", "device" (null
// without one), "text"}. The file is truncated and gets mode 0600. False,
// with the system's reason, when it cannot be opened.
// Note: Call it before the threads that trace start.
bool OpenTraceLog(const std::string& path, std::string& error);
void CloseTraceLog();

// The device the lines of this thread concern while it lives ("" for none);
// the one it replaced comes back afterwards.
class TraceDevice {
 public:
  explicit TraceDevice(std::string device);
  ~TraceDevice();
  TraceDevice(const TraceDevice&) = delete;
  TraceDevice& operator=(const TraceDevice&) = delete;

 private:
  std::string previous_;
};

// The calling thread's device ("" for none): workers started for a device
// take it along (DetachedThreads).
std::string CurrentTraceDevice();

}  // namespace platform
