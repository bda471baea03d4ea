#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace upgrade {

// A regular file read once into memory, so that parsers see its bytes as one
// span and can never read past its end nor copy a declared length. Read, not
// mapped: a file that another program shortens under us is an error to
// report, not a fault that ends the process.
class FileBytes {
 public:
  // false when the path cannot be opened, is not a regular file, or yields
  // fewer bytes than its size said (it shrank while being read).
  bool Open(const char* path);
  std::span<const uint8_t> bytes() const { return data_; }
  uint64_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace upgrade
