/*
 * Implements both directions of the request codec. Each pass starts a fresh key stream from the
 * same seed and the same chain byte, which is what lets Decode undo Encode. Both check the output
 * size before writing anything, report the size needed when the buffer is short, and end the text
 * with a NUL.
 */
#include "ddns/orva_str_codec.h"

#include <cstring>

namespace {

constexpr uint8_t kChainStart = 0x5A;
constexpr uint16_t kSeed = 0x4F52;

class KeyStream {
 public:
  // Returns the high byte of the current state and then advances it, so the first key byte comes
  // from the seed itself.
  uint8_t Next() {
    uint8_t k = static_cast<uint8_t>(state_ >> 8);
    state_ = static_cast<uint16_t>(state_ * 0x41C6u + 0x3039u);
    return k;
  }

 private:
  uint16_t state_ = kSeed;
};

// Accepts upper-case digits too, though Encode writes only lower case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ORVAStrCodec_Encode(const char* text, int32_t length, char* out, int32_t* out_size) {
  // The upper bound keeps length * 2 + 1 within int32: 0x3FFFFFFE gives 0x7FFFFFFD.
  if (text == nullptr || out_size == nullptr || length < 0 || length > 0x3FFFFFFE) return ORVA_E_INVALIDARG;
  const int32_t needed = length * 2 + 1;
  if (out == nullptr || *out_size < needed) {
    *out_size = needed;
    return ORVA_E_BUFFER_TOO_SMALL;
  }
  static const char kDigits[] = "0123456789abcdef";
  KeyStream keys;
  uint8_t previous = kChainStart;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + keys.Next() + previous);
    out[2 * i] = kDigits[c >> 4];
    out[2 * i + 1] = kDigits[c & 0x0F];
    previous = c;
  }
  out[length * 2] = '\0';
  return length * 2;
}

int32_t ORVAStrCodec_Decode(const char* text, int32_t length, char* out, int32_t* out_size) {
  if (text == nullptr || out_size == nullptr || length < 0) return ORVA_E_INVALIDARG;
  if (length % 2 != 0) return ORVA_E_FORMAT;
  const int32_t needed = length / 2 + 1;
  if (out == nullptr || *out_size < needed) {
    *out_size = needed;
    return ORVA_E_BUFFER_TOO_SMALL;
  }
  // Checked before anything is written, so a bad text leaves out as it was.
  for (int32_t i = 0; i < length; ++i)
    if (HexValue(text[i]) < 0) return ORVA_E_FORMAT;
  KeyStream keys;
  uint8_t previous = kChainStart;
  for (int32_t i = 0; i < length / 2; ++i) {
    uint8_t c = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
    out[i] = static_cast<char>(static_cast<uint8_t>(c - keys.Next() - previous));
    // The chain uses the encoded byte c, as Encode does, not the decoded one.
    previous = c;
  }
  out[length / 2] = '\0';
  return length / 2;
}
