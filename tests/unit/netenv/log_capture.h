#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "netenv/netenv_log.h"

namespace netenv_test {

// Collects the layer's console lines while it lives, to check what must
// never be written there.
class LogCapture {
 public:
  LogCapture() {
    netenv::SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { netenv::SetLogSink({}); }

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
