#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devaccess {

// MD5 (RFC 1321), used for HTTP Digest authentication.
class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t length);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  void Final(uint8_t digest[16]);

 private:
  void Transform(const uint8_t block[64]);
  uint32_t state_[4];
  uint64_t bit_count_ = 0;
  uint8_t buffer_[64];
};

// 32 lower-case hexadecimal digits of MD5(text).
std::string Md5Hex(std::string_view text);
// Writes 32 digits and a NUL into out[33].
void Md5HexTo(std::string_view text, char out[33]);

}  // namespace devaccess
