/*
 * Writes trace lines to stderr, when tracing is enabled, and to an optional log file. Trace
 * formats the text once. The stderr line is stamped with the time since start; the file line is a
 * JSON object with a UTC wall-clock time. The device tag is thread-local: TraceDevice sets it for
 * a scope and restores the previous one. g_log_fd is swapped atomically by OpenTraceLog and
 * CloseTraceLog.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace platform {
namespace {

// The process's start, near enough: static initialisation.
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

thread_local std::string t_device;

std::atomic<int> g_log_fd{-1};

// Read once from SNAV_TRACE on first use. Unset, empty or "0" means off. SetTraceEnabled overrides
// it later.
std::atomic<bool>& Enabled() {
  static std::atomic<bool> on = [] {
    const char* env = std::getenv("SNAV_TRACE");
    return env != nullptr && std::strcmp(env, "0") != 0 && *env != '\0';
  }();
  return on;
}

// A whole line in one write, so that lines of threads never mix.
void WriteLine(int fd, const std::string& line) {
  // Partial writes are continued and EINTR retried. Any other failure or a zero-byte write drops
  // the rest of the line.
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string WallClock(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Appends the milliseconds after the seconds: 5 ms past a second gives ".005Z".
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

bool TraceEnabled() { return Enabled().load(std::memory_order_relaxed); }

void SetTraceEnabled(bool on) { Enabled().store(on, std::memory_order_relaxed); }

void Trace(const char* tag, const char* format, ...) {
  const bool to_stderr = TraceEnabled();
  const int log_fd = g_log_fd.load(std::memory_order_acquire);
  if (!to_stderr && log_fd < 0) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text longer than 1023 characters is cut by vsnprintf.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string& device = t_device;
  if (to_stderr) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%4lld.%03lld ", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    WriteLine(STDERR_FILENO, stamp + (device.empty() ? "" : device + " ") + "[" + tag + "] " + text + "\n");
  }
  if (log_fd >= 0) {
    nlohmann::ordered_json line;
    line["time"] = WallClock(std::chrono::system_clock::now());
    line["tag"] = tag;
    line["device"] = device.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(device);
    line["text"] = text;
    // Bytes a device sent that are not UTF-8 must not break the line.
    WriteLine(log_fd, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
}

bool OpenTraceLog(const std::string& path, std::string& error) {
  // O_TRUNC empties an existing log, and O_APPEND makes every write land at the end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // An existing file keeps its mode on open, and the lines name devices and
  // users; a pipe or a device (/dev/null) is left as it is.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Any earlier log is closed only after the new one is ready, so a failed open keeps the old one.
  CloseTraceLog();
  g_log_fd.store(fd, std::memory_order_release);
  return true;
}

void CloseTraceLog() {
  const int fd = g_log_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// The previous device is kept, so nested scopes restore the outer tag on the same thread.
TraceDevice::TraceDevice(std::string device) : previous_(std::exchange(t_device, std::move(device))) {}

TraceDevice::~TraceDevice() { t_device = std::move(previous_); }

std::string CurrentTraceDevice() { return t_device; }

}  // namespace platform
