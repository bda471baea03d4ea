#pragma once

#include <cstdint>

// The string codec applied to every request sent to the maker's DDNS
// service (and undone by the service).
//
// Encoding: byte i of the input, b[i], becomes
//     c[i] = (b[i] + k[i] + c[i-1]) mod 256,   c[-1] = 0x5A,
// where k is the byte stream k[i] = (s[i] >> 8) & 0xFF of the generator
// s[0] = 0x4F52 ("OR"), s[i+1] = (s[i] * 0x41C6 + 0x3039) mod 65536. Each c[i]
// is written as two lower-case hexadecimal digits, so the encoded text holds
// only [0-9a-f] (never a CR or LF of the line protocol) and is exactly twice
// as long as the input. Chaining on c[i-1] spreads a change of one byte over
// the rest of the text. Decoding runs the same stream backwards:
//     b[i] = (c[i] - k[i] - c[i-1]) mod 256.
// It hides the request from a casual reader; it is not encryption.
//
// Buffer contract (both directions): *out_size is the size of out in bytes
// on entry. The result text is NUL-terminated. On success the return value
// is its length (without the NUL). When out is too small (or null) the
// return value is ORVA_E_BUFFER_TOO_SMALL and *out_size holds the size
// needed, NUL included; out is left untouched.

enum : int32_t {
  ORVA_E_BUFFER_TOO_SMALL = static_cast<int32_t>(0x80000001),
  ORVA_E_INVALIDARG = static_cast<int32_t>(0x80000002),  // no input or size, or a negative length
  ORVA_E_FORMAT = static_cast<int32_t>(0x80000003),      // decode: odd length or not hexadecimal
};

int32_t ORVAStrCodec_Encode(const char* text, int32_t length, char* out, int32_t* out_size);

// The input of Decode is encoded text; its output may hold any byte
// (a NUL included), the length tells.
int32_t ORVAStrCodec_Decode(const char* text, int32_t length, char* out, int32_t* out_size);
