/*
 * Draws a block of status lines at the bottom of stderr and redraws it in place with ANSI cursor
 * moves. A Progress draws only on a terminal without JSON, quiet or trace output; the one on
 * screen is kept in g_active, so StderrLine and ProgressPause can erase the block, write or ask,
 * and draw it again. Every starts a ticker thread that rebuilds the lines at an interval until
 * Clear stops and joins it; Draw and Erase expect lock_ to be held. SearchProgress and
 * FleetProgress build such lines; Pace, Rate and UpgradeLine format transfer speed.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include "cli/terminal.h"
#include "platform/trace.h"

namespace cli {

namespace {

// The progress on the screen, for lines and questions of the session's own.
std::mutex g_active_lock;
Progress* g_active = nullptr;

void Activate(Progress* progress) {
  std::lock_guard<std::mutex> hold(g_active_lock);
  g_active = progress;
}

// Clears the pointer only if it still names this Progress, so an older one ending does not switch
// off a newer one.
void Deactivate(Progress* progress) {
  std::lock_guard<std::mutex> hold(g_active_lock);
  if (g_active == progress) g_active = nullptr;
}

}  // namespace

Progress::Progress(const GlobalOptions& global) {
  // Trace lines on stderr would run through the redrawn lines.
  if (!global.json && !global.quiet && !platform::TraceEnabled() && IsTerminal(stderr)) {
    out_ = stderr;
    columns_ = TextColumns(stderr);
    Activate(this);
  }
}

Progress::Progress(FILE* out, size_t columns) : out_(out), columns_(columns) { Activate(this); }

Progress::~Progress() {
  Clear();
  Deactivate(this);
}

// The cursor stays on the last line written, so the next call moves up shown_ - 1 lines: after
// three lines, \033[2A returns to the first. last_ is stored even while paused, so Resume shows
// the newest lines.
void Progress::Draw(const std::vector<std::string>& lines) {
  last_ = lines;
  if (paused_) return;
  std::string text;
  // Back to the start of the first line shown.
  if (shown_ > 1) text += "\033[" + std::to_string(shown_ - 1) + "A";
  text += "\r";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line is cleared to its end and cut one column short of the width.
    text += "\033[K" + Elide(lines[i], columns_ - 1);
    if (i + 1 < lines.size()) text += "\n";
  }
  // What the last drawing had below.
  text += "\033[J";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shown_ = lines.size();
}

void Progress::Erase() {
  if (shown_ == 0) return;
  std::string text;
  if (shown_ > 1) text += "\033[" + std::to_string(shown_ - 1) + "A";
  text += "\r\033[J";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shown_ = 0;
}

// StderrLine calls this holding g_active_lock, so lock_ is always taken second, the same order
// ProgressPause uses.
void Progress::Interrupt(const std::function<void()>& write) {
  std::lock_guard<std::mutex> hold(lock_);
  Erase();
  write();
  if (!last_.empty()) Draw(last_);
}

void Progress::Pause() {
  std::lock_guard<std::mutex> hold(lock_);
  Erase();
  paused_ = true;
}

void Progress::Resume() {
  std::lock_guard<std::mutex> hold(lock_);
  paused_ = false;
  if (!last_.empty()) Draw(last_);
}

void StderrLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_active_lock);
  auto write = [&line] {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  if (g_active != nullptr)
    g_active->Interrupt(write);
  else
    write();
}

ProgressPause::ProgressPause() {
  std::lock_guard<std::mutex> hold(g_active_lock);
  if (g_active != nullptr) g_active->Pause();
}

ProgressPause::~ProgressPause() {
  std::lock_guard<std::mutex> hold(g_active_lock);
  if (g_active != nullptr) g_active->Resume();
}

void Progress::Show(const std::vector<std::string>& lines) {
  if (!on()) return;
  std::lock_guard<std::mutex> hold(lock_);
  Draw(lines);
}

void Progress::Every(std::chrono::milliseconds interval, std::function<std::vector<std::string>()> lines) {
  if (!on()) return;
  // Stops any earlier ticker first; assigning a new thread to a ticker_ that is still joinable
  // would call std::terminate.
  Clear();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = false;
  }
  // lines() runs with lock_ released, so a callback taking its own lock, as FleetProgress::Line
  // does, never waits under lock_; stop_ is checked again afterwards so nothing is drawn once
  // Clear has begun.
  ticker_ = std::thread([this, interval, lines = std::move(lines)] {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      hold.unlock();
      std::vector<std::string> now = lines();
      hold.lock();
      if (stop_) break;
      Draw(now);
      wake_.wait_for(hold, interval, [this] { return stop_; });
    }
  });
}

void Progress::Clear() {
  if (!on()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard<std::mutex> hold(lock_);
  Erase();
  last_.clear();
}

SearchProgress::SearchProgress(const GlobalOptions& global, double wait_seconds) : progress_(global) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(wait_seconds * 1e6));
  progress_.Every(std::chrono::milliseconds(250),
                  [this, until] { return std::vector<std::string>{SearchLine(until, native_ + onvif_)}; });
}

// An empty function when the progress is off, so the caller can skip counting.
std::function<void(size_t)> SearchProgress::NativeCounter() {
  if (!progress_.on()) return {};
  return [this](size_t devices) { native_ = devices; };
}

std::function<void(size_t)> SearchProgress::OnvifCounter() {
  if (!progress_.on()) return {};
  return [this](size_t devices) { onvif_ = devices; };
}

FleetProgress::FleetProgress(Progress& lines, std::string done, size_t total)
    : lines_(lines), done_(std::move(done)), total_(total) {
  lines_.Every(std::chrono::milliseconds(250), [this] { return std::vector<std::string>{Line()}; });
}

FleetProgress::~FleetProgress() { lines_.Clear(); }

void FleetProgress::Started(const std::string& device) {
  std::lock_guard<std::mutex> hold(lock_);
  at_work_.push_back(device);
}

void FleetProgress::Finished(const std::string& device) {
  std::lock_guard<std::mutex> hold(lock_);
  ++finished_;
  // Only the first entry of that name is removed; a name started twice stays once.
  if (auto at = std::find(at_work_.begin(), at_work_.end(), device); at != at_work_.end()) at_work_.erase(at);
}

std::string FleetProgress::Line() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Example: finished 3, total 10, done_ "done" and two devices at work give "3 of 10 done, at
  // work: A, B".
  std::string line = std::to_string(finished_) + " of " + std::to_string(total_) + " " + done_;
  for (size_t i = 0; i < at_work_.size(); ++i) line += (i == 0 ? ", at work: " : ", ") + at_work_[i];
  return line;
}

std::string SearchLine(std::chrono::steady_clock::time_point until, size_t devices) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
  const std::string found = std::to_string(devices) + (devices == 1 ? " device" : " devices") + " found";
  if (left <= 0) return "Search over, " + found;
  // Seconds round up: 1500 ms left shows 2 s, 1 ms shows 1 s.
  return "Searching: " + std::to_string((left + 999) / 1000) + " s left, " + found;
}

std::string Rate(double bytes_per_second) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  size_t unit = 0;
  double value = bytes_per_second < 0 ? 0 : bytes_per_second;
  // Divides by 1024 up to GiB/s: 1536 gives 1.5 KiB/s, 20000 gives 20 KiB/s; plain bytes never get
  // a decimal.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

// Front samples are dropped while the second one is at least 2 s older than the new one, so the
// window reaches just past 2 s back and always keeps two samples.
void Pace::Add(std::chrono::steady_clock::time_point at, uint64_t bytes) {
  samples_.emplace_back(at, bytes);
  while (samples_.size() > 2 && at - samples_[1].first >= std::chrono::seconds(2)) samples_.pop_front();
}

double Pace::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  if (seconds <= 0 || samples_.back().second < samples_.front().second) return 0;
  // bytes is a running total: (t, 1000) and (t + 2.5 s, 6000) give 2000 B/s.
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::string UpgradeLine(const std::string& device, const std::string& stage, uint64_t sent, uint64_t total,
                        double bytes_per_second) {
  char name[32];
  // Names are padded to 24 columns; the 32-byte buffer cuts longer ones.
  std::snprintf(name, sizeof name, "%-24s ", device.c_str());
  std::string line = name + stage;
  if (total != 0 && sent <= total) {
    // Integer percent, rounded down: 512 of 2048 gives 25%. No percent when total is 0 or sent
    // exceeds it.
    line += " " + std::to_string(sent * 100 / total) + "%";
    if (bytes_per_second > 0) line += ", " + Rate(bytes_per_second);
  }
  return line;
}

}  // namespace cli
