/*
 * Tests the string codec through its two C functions: Encode turns n bytes into 2n lowercase hex
 * digits and a terminator, and Decode reverses it. Both take the output capacity through a size
 * pointer and return the byte count or a negative code. The helpers size their buffers exactly, so
 * the tests cover fixed vectors, round trips over every byte value, the chaining where one changed
 * byte alters every later pair, the size negotiation, and the refusals of malformed input and
 * missing arguments.
 */
#include "ddns/orva_str_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two digits per byte plus the terminator: "ab" needs 5. The returned count excludes the
// terminator and must be exactly 2n, and an error gives an empty string.
std::string Encode(const std::string& text) {
  std::vector<char> out(text.size() * 2 + 1);
  int32_t size = static_cast<int32_t>(out.size());
  int32_t n = ORVAStrCodec_Encode(text.data(), static_cast<int32_t>(text.size()), out.data(), &size);
  EXPECT_EQ(n, static_cast<int32_t>(text.size() * 2));
  return n < 0 ? std::string() : std::string(out.data(), static_cast<size_t>(n));
}

// Half the digits plus one. status receives the raw result, so callers can see negative error
// codes.
std::string Decode(const std::string& text, int32_t* status = nullptr) {
  std::vector<char> out(text.size() / 2 + 1);
  int32_t size = static_cast<int32_t>(out.size());
  int32_t n = ORVAStrCodec_Decode(text.data(), static_cast<int32_t>(text.size()), out.data(), &size);
  if (status != nullptr) *status = n;
  return n < 0 ? std::string() : std::string(out.data(), static_cast<size_t>(n));
}

// The simulated service implements the same codec independently; these
// vectors pin the wire form both must agree on.
TEST(OrvaCodec, KnownVectors) {
  EXPECT_EQ(Encode("checkIP&abcdefghij"), "0ccf2a3e678ab195ed7978a4d93fc60ed7a1");
  EXPECT_EQ(Encode(std::string("\x00\xff", 2)), "a903");
  EXPECT_EQ(Encode(""), "");
}

// The input is bounded by its length, not a terminator, so all 256 byte values and embedded NULs
// must survive. The long run of x's tests a longer input.
TEST(OrvaCodec, RoundTripKeepsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string cases[] = {
      "a", "salt=abcdefghij&MAC=0002D1112233&email=a@b.c&key=k&hostname=h&firmwareversion=f",
      std::string(248, 'x'), all, std::string(3, '\0')};
  for (const auto& text : cases) {
    std::string encoded = Encode(text);
    EXPECT_EQ(encoded.find_first_not_of("0123456789abcdef"), std::string::npos);
    int32_t status = 0;
    EXPECT_EQ(Decode(encoded, &status), text);
    EXPECT_EQ(status, static_cast<int32_t>(text.size()));
  }
}

TEST(OrvaCodec, OneChangedByteChangesTheRestOfTheText) {
  std::string a = Encode("hostname=cam1&key=aaaa");
  std::string b = Encode("hostname=cam2&key=aaaa");
  size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  ASSERT_LT(first, a.size());
  // Chaining: every later byte differs too, not just the changed one.
  for (size_t i = first / 2 * 2; i + 1 < a.size(); i += 2) EXPECT_NE(a.substr(i, 2), b.substr(i, 2)) << i;
}

// A buffer that is too small returns ORVA_E_BUFFER_TOO_SMALL, sets size to 2n + 1 and leaves the
// buffer untouched. A null buffer with size 0 works as a size query.
TEST(OrvaCodec, EncodeReportsTheSizeItNeeds) {
  const std::string text = "checkIP&0123456789";
  std::vector<char> out(64, '#');
  int32_t size = static_cast<int32_t>(text.size() * 2);  // one short: no room for the NUL
  EXPECT_EQ(ORVAStrCodec_Encode(text.data(), static_cast<int32_t>(text.size()), out.data(), &size),
            ORVA_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, static_cast<int32_t>(text.size() * 2 + 1));
  EXPECT_EQ(out[0], '#');  // untouched
  size = 0;
  EXPECT_EQ(ORVAStrCodec_Encode(text.data(), static_cast<int32_t>(text.size()), nullptr, &size),
            ORVA_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, static_cast<int32_t>(text.size() * 2 + 1));
  // Exactly the size asked for is enough, and nothing past it is written.
  size = static_cast<int32_t>(text.size() * 2 + 1);
  EXPECT_EQ(ORVAStrCodec_Encode(text.data(), static_cast<int32_t>(text.size()), out.data(), &size),
            static_cast<int32_t>(text.size() * 2));
  EXPECT_EQ(out[text.size() * 2], '\0');
  EXPECT_EQ(out[text.size() * 2 + 1], '#');
}

// An odd length, a non-hex digit and a trailing "\r\n" are all ORVA_E_FORMAT, so line endings must
// be stripped before decoding. "a903" decodes to 2 bytes, and with the terminator it needs 3.
TEST(OrvaCodec, DecodeRefusesWhatIsNotEncodedText) {
  int32_t status = 0;
  Decode("abc", &status);
  EXPECT_EQ(status, ORVA_E_FORMAT);
  Decode("zz", &status);
  EXPECT_EQ(status, ORVA_E_FORMAT);
  Decode("0a\r\n", &status);
  EXPECT_EQ(status, ORVA_E_FORMAT);
  char out[4] = {'#', '#', '#', '#'};
  int32_t size = 2;  // "a903" needs 3
  EXPECT_EQ(ORVAStrCodec_Decode("a903", 4, out, &size), ORVA_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(out[0], '#');
}

// A null input, a negative length and a null size pointer are each refused with ORVA_E_INVALIDARG.
TEST(OrvaCodec, RefusesMissingArguments) {
  char out[8];
  int32_t size = sizeof out;
  EXPECT_EQ(ORVAStrCodec_Encode(nullptr, 1, out, &size), ORVA_E_INVALIDARG);
  EXPECT_EQ(ORVAStrCodec_Encode("a", -1, out, &size), ORVA_E_INVALIDARG);
  EXPECT_EQ(ORVAStrCodec_Encode("a", 1, out, nullptr), ORVA_E_INVALIDARG);
  EXPECT_EQ(ORVAStrCodec_Decode(nullptr, 2, out, &size), ORVA_E_INVALIDARG);
}

}  // namespace
