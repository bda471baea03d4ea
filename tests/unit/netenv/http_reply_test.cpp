/*
 * Pins the HTTP reply helpers with table cases: status codes mapped to list positions, single
 * header lines, header bytes fed in pieces, hex chunk sizes, chunk size lines and request text cut
 * to a buffer. Outputs start at sentinel values such as status 99 and consumed 99, so each case
 * can tell a field that was written from one that was left alone.
 */
#include "netenv/http_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"

namespace {

using namespace netenv::http;

TEST(HttpStatusList, PositionsFollowTheList) {
  // A status maps to its position in a fixed list counting from 1, so 100 is 1 and 200 is 3; codes
  // outside the list, such as 306, 418 and 511, and 0 give 0.
  const std::pair<int, int> cases[] = {{100, 1}, {200, 3}, {206, 9},  {300, 10}, {307, 16}, {400, 17}, {401, 18},
                                       {404, 21}, {407, 24}, {417, 34}, {500, 35}, {510, 41}, {306, 0},  {418, 0},
                                       {511, 0},  {0, 0}};
  for (auto [status, position] : cases) EXPECT_EQ(StatusPosition(status), position) << status;
}

struct LineCase {
  const char* name;
  const char* line;
  int status;
  bool length_known;
  int64_t length;
  bool chunked;
  int server_auth;
  int proxy_auth;
};

class HttpHeaderLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HttpHeaderLine, SetsWhatTheLineSays) {
  const LineCase& c = GetParam();
  ReplyHeader h;
  h.status = 99;  // a status line replaces it; other lines keep it
  ParseHeaderLine(h, c.line, std::strlen(c.line));
  EXPECT_EQ(h.status, c.status) << c.line;
  EXPECT_EQ(h.length_known, c.length_known) << c.line;
  EXPECT_EQ(h.content_length, c.length) << c.line;
  EXPECT_EQ(h.chunked, c.chunked) << c.line;
  EXPECT_EQ(h.server_auth, c.server_auth) << c.line;
  EXPECT_EQ(h.proxy_auth, c.proxy_auth) << c.line;
}

// A status line counts only with a blank after a three-digit code, and a code outside the list
// still replaces the status with 0. Content-Length needs a blank after the colon, matches in any
// case and stops at the first non-digit. A negative value is read as known with length 0, and of
// twenty nines only 13 are kept. Only a Digest challenge sets an auth field, to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeaderLine,
    ::testing::Values(
        LineCase{"Status200", "HTTP/1.1 200 OK", 3, false, 0, false, 0, 0},
        LineCase{"Status200Http10", "HTTP/1.0 200 OK", 3, false, 0, false, 0, 0},
        LineCase{"Status404", "HTTP/1.1 404 Not Found", 21, false, 0, false, 0, 0},
        LineCase{"StatusWithoutReason", "HTTP/1.1 200 ", 3, false, 0, false, 0, 0},
        LineCase{"StatusWithoutBlank", "HTTP/1.1 200", 99, false, 0, false, 0, 0},  // no blank after the code
        LineCase{"StatusOutsideList", "HTTP/1.1 306 Switch", 0, false, 0, false, 0, 0},
        LineCase{"StatusOfFourDigits", "HTTP/1.1 2000 OK", 99, false, 0, false, 0, 0},
        LineCase{"ContentLength", "Content-Length: 1234", 99, true, 1234, false, 0, 0},
        LineCase{"ContentLengthUppercaseTrailingText", "CONTENT-LENGTH: 7x", 99, true, 7, false, 0, 0},
        LineCase{"ContentLengthNegative", "Content-Length: -5", 99, true, 0, false, 0, 0},
        LineCase{"ContentLengthOverlong", "Content-Length: 99999999999999999999", 99, true, 9999999999999, false, 0, 0},
        LineCase{"ContentLengthNoBlank", "Content-Length:5", 99, false, 0, false, 0, 0},
        LineCase{"Chunked", "Transfer-Encoding: chunked", 99, false, 0, true, 0, 0},
        LineCase{"ChunkedLowercase", "transfer-encoding: Chunked", 99, false, 0, true, 0, 0},
        LineCase{"OtherTransferEncoding", "Transfer-Encoding: gzip", 99, false, 0, false, 0, 0},
        LineCase{"ServerDigest", "WWW-Authenticate: Digest realm=\"x\"", 99, false, 0, false, 2, 0},
        LineCase{"ServerBasic", "WWW-Authenticate: Basic realm=\"x\"", 99, false, 0, false, 0, 0},
        LineCase{"ProxyDigest", "Proxy-Authenticate: Digest realm=\"x\"", 99, false, 0, false, 0, 2},
        LineCase{"OtherHeader", "Server: miniupnpd/2.3", 99, false, 0, false, 0, 0}),
    test_support::CaseName());

// Only whole CRLF-ended lines are consumed: 17 is the status line and its CRLF, and the partial
// "Content-Le" is left for a call with more bytes.
TEST(HttpHeaderBytes, ParsesCompleteLinesAndLeavesTheRest) {
  ReplyHeader h;
  bool ended = true;
  const std::string part = "HTTP/1.1 200 OK\r\nContent-Le";
  EXPECT_EQ(ParseHeaderBytes(h, part.data(), part.size(), ended), 17u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(h.status, 3);
  // 21 is the 17-byte Content-Length line, its CRLF and the empty line's CRLF; that sets ended and
  // leaves the body "abc" unconsumed.
  const std::string rest = "Content-Length: 3\r\n\r\nabc";
  EXPECT_EQ(ParseHeaderBytes(h, rest.data(), rest.size(), ended), 21u);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(h.length_known);
  EXPECT_EQ(h.content_length, 3);
  // A CR without its LF does not finish a line, so nothing is consumed.
  const std::string cr_only = "X: y\r";
  EXPECT_EQ(ParseHeaderBytes(h, cr_only.data(), cr_only.size(), ended), 0u);
  EXPECT_FALSE(ended);
}

TEST(HttpHexToDecimal, ReadsEitherCaseAndSkipsOtherCharacters) {
  EXPECT_EQ(HexToDecimal("0", 1), 0);
  EXPECT_EQ(HexToDecimal("1f4", 3), 500);
  EXPECT_EQ(HexToDecimal("ABCDEF0", 7), 0xABCDEF0);
  EXPECT_EQ(HexToDecimal("", 0), 0);
  // Non-hex characters are skipped rather than ending the number, so "1 2" reads as 0x12.
  EXPECT_EQ(HexToDecimal("a g", 3), 0xA);
  EXPECT_EQ(HexToDecimal("1 2", 3), 0x12);
}

struct ChunkCase {
  const char* name;
  std::string held;
  ChunkLine result;
  size_t consumed;
  int64_t size;
};

class HttpChunkLine : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(HttpChunkLine, ReadsTheSizeLine) {
  const ChunkCase& c = GetParam();
  size_t consumed = 99;
  int64_t size = 99;
  EXPECT_EQ(ParseChunkLine(c.held.data(), c.held.size(), consumed, size), c.result) << c.held;
  EXPECT_EQ(consumed, c.consumed) << c.held;
  EXPECT_EQ(size, c.size) << c.held;
}

// Later size lines begin with the CRLF that ends the previous data, and consumed counts it:
// "\r\n1a\r\n" is 6. A 0 after that CRLF is the last chunk, while a leading 0 is an ordinary size.
// Seven hex digits are accepted but eight are an error, as are an extension and text with no size
// line; whenever no size is returned, both outputs are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpChunkLine,
    ::testing::Values(ChunkCase{"FewerThanSevenBytes", "1a\r\nxy", ChunkLine::kNeedMore, 0, 0},  // fewer than 7 bytes
                      ChunkCase{"FirstSize", "1a\r\nxyzw", ChunkLine::kSize, 4, 26},
                      ChunkCase{"SizeAfterCrLf", "\r\n1a\r\nxyzw", ChunkLine::kSize, 6, 26},
                      ChunkCase{"LastChunk", "\r\n0\r\n\r\n", ChunkLine::kLast, 0, 0},
                      ChunkCase{"LastChunkThenMore", "\r\n0\r\n\r\nmore", ChunkLine::kLast, 0, 0},
                      ChunkCase{"ZeroSizeFirst", "0\r\n\r\nabc", ChunkLine::kSize, 3, 0},
                      ChunkCase{"LineNotEndedCr", "\r\n1000\r", ChunkLine::kNeedMore, 0, 0},  // the line may still end
                      ChunkCase{"TenBytesNotEnded", "\r\nfffffff\r", ChunkLine::kNeedMore, 0, 0},  // 10 bytes
                      ChunkCase{"SevenDigits", "\r\nfffffff\r\n", ChunkLine::kSize, 11, 0xFFFFFFF},
                      ChunkCase{"EightDigits", "\r\nffffffff\r\n", ChunkLine::kError, 0, 0},  // eight digits
                      ChunkCase{"Extension", "5;ext=12\r\nhello", ChunkLine::kError, 0, 0},
                      ChunkCase{"NoSizeLine", "no size line here", ChunkLine::kError, 0, 0}),
    test_support::CaseName());

// Below seven held bytes the count tops the buffer up to seven; at 7 and 10 it tops it up to
// eleven, the length of a CRLF, seven digits and a CRLF.
TEST(HttpChunkLine, AsksForTheBytesThatCanCompleteALine) {
  EXPECT_EQ(ChunkBytesWanted(0), 7u);
  EXPECT_EQ(ChunkBytesWanted(5), 2u);
  EXPECT_EQ(ChunkBytesWanted(7), 4u);
  EXPECT_EQ(ChunkBytesWanted(10), 1u);
}

TEST(HttpRequestText, IsCutToItsBuffer) {
  // The text is cut to the 16-byte buffer with room for the terminator: 15 characters are written
  // and returned.
  RequestText r{"/a-long-path", "host", 80, "", "", "", false};
  char out[16];
  size_t n = ComposeRequest(r, out, sizeof out);
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(std::string(out), "GET /a-long-pat");
}

}  // namespace
