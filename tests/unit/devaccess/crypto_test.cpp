/*
 * Checks the MD5, Base64 and HTTP digest helpers against standard test vectors. The MD5 test also
 * feeds input in pieces to show that Update and Final give the same digest as one-shot hashing.
 * The cnonce test fixes the time-based input so the hash is repeatable, and only checks the shape
 * of the output when the input is the current time.
 */
#include <gtest/gtest.h>

#include <string>

#include "devaccess/base64.h"
#include "devaccess/http_message.h"
#include "devaccess/md5.h"

namespace devaccess {
namespace {

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(Md5Hex(text), digest) << '"' << text << '"';
}

// The piece sizes sit around 56 and 64 bytes. MD5 works in 64-byte blocks, and the length field no
// longer fits in a block once 56 bytes are used. The hex text is built one byte at a time with
// "%02x" and must equal the one-shot Md5Hex result.
TEST(Md5, PiecewiseUpdatesMatchOneShotAcrossBlockEdges) {
  std::string text;
  // 'A' + i % 53 runs from 'A' (65) up to 'u' (117), so the punctuation between 'Z' and 'a' is
  // included.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 53);
  const std::string whole = Md5Hex(text);
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
    Md5 md5;
    for (size_t at = 0; at < text.size(); at += piece) md5.Update(std::string_view(text).substr(at, piece));
    uint8_t digest[16];
    md5.Final(digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(hex, whole) << "piece " << piece;
  }
}

TEST(Base64, Rfc4648TestVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : vectors) EXPECT_EQ(Base64Encode(text), encoded) << '"' << text << '"';
  // The explicit length of 5 keeps the embedded zero byte. Five bytes fill one full group of three
  // and leave two bytes over, so one '=' pad is added.
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00\x80?", 5)), "//4AgD8=");
}

TEST(Digest, Rfc2617Example) {
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth"),
            "6629fae49393a05397450978507c4ef1");
}

// Empty nc, cnonce and qop select the digest form without them. The method is part of the hashed
// input, so POST changes the result.
TEST(Digest, WithoutQopAndForPost) {
  // Values from an independent MD5 implementation.
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "", ""),
            "670fd8c2df070c60b045671b8b24ff02");
  EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "POST", "/dir/index.html",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth"),
            "440c5a7b9ed304fecd2ddd39c9c7b726");
}

// The same seconds and milliseconds always give the same cnonce. For the current time only the
// form is checked: 32 lowercase hex digits.
TEST(Digest, CnonceIsTheHashOfSecondsAndMilliseconds) {
  EXPECT_EQ(MakeCnonce(1700000000, 123), "9ca001630660fbc4d71a7df61c189409");
  std::string now = MakeCnonceNow();
  EXPECT_EQ(now.size(), 32u);
  EXPECT_EQ(now.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace devaccess
