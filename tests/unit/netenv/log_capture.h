#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "netenv/netenv_log.h"

namespace netenv_test {

// Collects the layer's console lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    netenv::SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { netenv::SetLogSink({}); }

  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  bool HasPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::string All() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace netenv_test
