#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace upgrade {

// A regular file mapped read-only, so that parsers see its bytes as one span
// and can never read past its end nor copy a declared length.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // false when the path cannot be opened or is not a regular file.
  bool Open(const char* path);
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;
};

}  // namespace upgrade
