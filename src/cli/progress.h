#pragma once

// Progress for a person watching long work: lines on stderr redrawn in
// place. Off, every call doing nothing, unless stderr is a terminal and the
// run asked for neither --json nor --quiet: scripts and logs get the
// commands' plain lines only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/args.h"

namespace cli {

class Progress {
 public:
  explicit Progress(const GlobalOptions& global);
  // On, drawing to out (tests).
  Progress(FILE* out, size_t columns);
  ~Progress();  // Clear
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool on() const { return out_ != nullptr; }
  // Replaces the lines shown; each is cut to the terminal's width, so that
  // none wraps and the next redraw finds them all.
  void Show(const std::vector<std::string>& lines);
  // Calls lines every interval from a thread of its own and shows what it
  // returns, until Clear.
  void Every(std::chrono::milliseconds interval, std::function<std::vector<std::string>()> lines);
  // Removes what is shown, before the command prints its result.
  void Clear();

  // For the session's own lines and questions on stderr: the lines shown
  // step aside for write, or (paused) until Resume.
  void Interrupt(const std::function<void()>& write);
  void Pause();
  void Resume();

 private:
  void Draw(const std::vector<std::string>& lines);  // lock_ held
  void Erase();                                      // lock_ held

  FILE* out_ = nullptr;
  size_t columns_ = 80;
  std::mutex lock_;
  size_t shown_ = 0;  // lines on the screen now
  std::vector<std::string> last_;  // what Show or the ticker drew last
  bool paused_ = false;
  std::thread ticker_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// A line on stderr that the progress shown steps aside for.
void StderrLine(const std::string& line);

// While alive, no progress is shown: a question waits for its answer.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
};

// A search's progress (the maker's and the ONVIF search at once): the
// seconds left and the devices found so far, redrawn four times a second.
class SearchProgress {
 public:
  SearchProgress(const GlobalOptions& global, double wait_seconds);
  // For DeviceSearch::found and OnvifSearchOptions::found; empty when off.
  std::function<void(size_t devices)> NativeCounter();
  std::function<void(size_t devices)> OnvifCounter();
  // The search is over; the lines go.
  void Clear() { progress_.Clear(); }
  // The same lines, for the work after the search.
  Progress& lines() { return progress_; }

 private:
  Progress progress_;
  std::atomic<size_t> native_{0}, onvif_{0};
};

// Work on many devices at once, shown as "3 of 12 read, at work: A, B".
// Started and Finished may be called from any thread.
class FleetProgress {
 public:
  // done: the past participle that ends the count ("read", "set up").
  FleetProgress(Progress& lines, std::string done, size_t total);
  ~FleetProgress();
  void Started(const std::string& device);
  void Finished(const std::string& device);
  std::string Line() const;

 private:
  Progress& lines_;
  const std::string done_;
  const size_t total_;
  mutable std::mutex lock_;
  size_t finished_ = 0;
  std::vector<std::string> at_work_;
};

// "Searching: 4 s left, 3 devices found" for a search that ends at until.
std::string SearchLine(std::chrono::steady_clock::time_point until, size_t devices);

// "1.2 MiB/s" and the like, for an upload's pace.
std::string Rate(double bytes_per_second);

// The pace of a transfer over its last two seconds.
class Pace {
 public:
  void Add(std::chrono::steady_clock::time_point at, uint64_t bytes);
  double BytesPerSecond() const;

 private:
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> samples_;
};

// A device's line while it is upgraded: its name, the stage and, while the
// file goes out, the share sent and the pace.
std::string UpgradeLine(const std::string& device, const std::string& stage, uint64_t sent, uint64_t total,
                        double bytes_per_second);

}  // namespace cli
