#include "netenv/http_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netenv/log_capture.h"

namespace {

using namespace netenv::http;
using netenv_test::LogCapture;

TEST(HttpStatusList, PositionsFollowTheList) {
  const std::pair<int, int> cases[] = {{100, 1}, {200, 3}, {206, 9},  {300, 10}, {307, 16}, {400, 17}, {401, 18},
                                       {404, 21}, {407, 24}, {417, 34}, {500, 35}, {510, 41}, {306, 0},  {418, 0},
                                       {511, 0},  {0, 0}};
  for (auto [status, position] : cases) EXPECT_EQ(StatusPosition(status), position) << status;
}

struct LineCase {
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

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeaderLine,
    ::testing::Values(LineCase{"HTTP/1.1 200 OK", 3, false, 0, false, 0, 0},
                      LineCase{"HTTP/1.0 200 OK", 3, false, 0, false, 0, 0},
                      LineCase{"HTTP/1.1 404 Not Found", 21, false, 0, false, 0, 0},
                      LineCase{"HTTP/1.1 200 ", 3, false, 0, false, 0, 0},
                      LineCase{"HTTP/1.1 200", 99, false, 0, false, 0, 0},  // no blank after the code
                      LineCase{"HTTP/1.1 306 Switch", 0, false, 0, false, 0, 0},
                      LineCase{"HTTP/1.1 2000 OK", 99, false, 0, false, 0, 0},
                      LineCase{"Content-Length: 1234", 99, true, 1234, false, 0, 0},
                      LineCase{"CONTENT-LENGTH: 7x", 99, true, 7, false, 0, 0},
                      LineCase{"Content-Length: -5", 99, true, 0, false, 0, 0},
                      LineCase{"Content-Length: 99999999999999999999", 99, true, 9999999999999, false, 0, 0},
                      LineCase{"Content-Length:5", 99, false, 0, false, 0, 0},
                      LineCase{"Transfer-Encoding: chunked", 99, false, 0, true, 0, 0},
                      LineCase{"transfer-encoding: Chunked", 99, false, 0, true, 0, 0},
                      LineCase{"Transfer-Encoding: gzip", 99, false, 0, false, 0, 0},
                      LineCase{"WWW-Authenticate: Digest realm=\"x\"", 99, false, 0, false, 2, 0},
                      LineCase{"WWW-Authenticate: Basic realm=\"x\"", 99, false, 0, false, 0, 0},
                      LineCase{"Proxy-Authenticate: Digest realm=\"x\"", 99, false, 0, false, 0, 2},
                      LineCase{"Server: miniupnpd/2.3", 99, false, 0, false, 0, 0}));

TEST(HttpHeaderLine, LogsAThreeDigitStatusOutsideTheList) {
  LogCapture log;
  ReplyHeader h;
  const char line[] = "HTTP/1.1 511 Network Authentication Required";
  ParseHeaderLine(h, line, sizeof line - 1);
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(log.Has("HTTPClient_ParseHeaderPerLine(): not process return code=511\r\n")) << log.All();
}

TEST(HttpHeaderBytes, ParsesCompleteLinesAndLeavesTheRest) {
  ReplyHeader h;
  bool ended = true;
  const std::string part = "HTTP/1.1 200 OK\r\nContent-Le";
  EXPECT_EQ(ParseHeaderBytes(h, part.data(), part.size(), ended), 17u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(h.status, 3);
  const std::string rest = "Content-Length: 3\r\n\r\nabc";
  EXPECT_EQ(ParseHeaderBytes(h, rest.data(), rest.size(), ended), 21u);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(h.length_known);
  EXPECT_EQ(h.content_length, 3);
  const std::string cr_only = "X: y\r";
  EXPECT_EQ(ParseHeaderBytes(h, cr_only.data(), cr_only.size(), ended), 0u);
  EXPECT_FALSE(ended);
}

TEST(HttpHexToDecimal, ReadsEitherCaseAndSkipsOtherCharacters) {
  EXPECT_EQ(HexToDecimal("0", 1), 0);
  EXPECT_EQ(HexToDecimal("1f4", 3), 500);
  EXPECT_EQ(HexToDecimal("ABCDEF0", 7), 0xABCDEF0);
  EXPECT_EQ(HexToDecimal("", 0), 0);
  LogCapture log;
  EXPECT_EQ(HexToDecimal("a g", 3), 0xA);
  EXPECT_TRUE(log.Has("HTTPClient_HexToDecimal(): error int format: Index=1, hex value=61-20-67- ,length=3\r\n"))
      << log.All();
  EXPECT_TRUE(log.Has("HTTPClient_HexToDecimal(): error int format: Index=2, hex value=61-20-67- ,length=3\r\n"));
}

struct ChunkCase {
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

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpChunkLine,
    ::testing::Values(ChunkCase{"1a\r\nxy", ChunkLine::kNeedMore, 0, 0},  // fewer than 7 bytes
                      ChunkCase{"1a\r\nxyzw", ChunkLine::kSize, 4, 26},
                      ChunkCase{"\r\n1a\r\nxyzw", ChunkLine::kSize, 6, 26},
                      ChunkCase{"\r\n0\r\n\r\n", ChunkLine::kLast, 0, 0},
                      ChunkCase{"\r\n0\r\n\r\nmore", ChunkLine::kLast, 0, 0},
                      ChunkCase{"0\r\n\r\nabc", ChunkLine::kSize, 3, 0},
                      ChunkCase{"\r\n1000\r", ChunkLine::kNeedMore, 0, 0},    // the line may still end
                      ChunkCase{"\r\nfffffff\r", ChunkLine::kNeedMore, 0, 0},  // 10 bytes
                      ChunkCase{"\r\nfffffff\r\n", ChunkLine::kSize, 11, 0xFFFFFFF},
                      ChunkCase{"\r\nffffffff\r\n", ChunkLine::kError, 0, 0},  // eight digits
                      ChunkCase{"5;ext=12\r\nhello", ChunkLine::kError, 0, 0},
                      ChunkCase{"no size line here", ChunkLine::kError, 0, 0}));

TEST(HttpChunkLine, AsksForTheBytesThatCanCompleteALine) {
  EXPECT_EQ(ChunkBytesWanted(0), 7u);
  EXPECT_EQ(ChunkBytesWanted(5), 2u);
  EXPECT_EQ(ChunkBytesWanted(7), 4u);
  EXPECT_EQ(ChunkBytesWanted(10), 1u);
}

TEST(HttpRequestText, IsCutToItsBuffer) {
  RequestText r{"/a-long-path", "host", 80, "", "", "", false};
  char out[16];
  size_t n = ComposeRequest(r, out, sizeof out);
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(std::string(out), "GET /a-long-pat");
}

}  // namespace
