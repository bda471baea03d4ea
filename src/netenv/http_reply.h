#pragma once

// The pure parts of the small HTTP client: the request text, the reply
// header lines and the chunk-size lines. No sockets; the console lines that
// belong to these steps are written from here.

#include <cstddef>
#include <cstdint>

namespace netenv::http {

// Position (1 to 41) of a status in the client's status list, 0 when absent.
int StatusPosition(int status);
inline constexpr int kStatusOk = 3;                 // 200
inline constexpr int kStatusUnauthorized = 18;      // 401
inline constexpr int kStatusProxyUnauthorized = 24; // 407

// What the reply header said so far.
struct ReplyHeader {
  int status = 0;  // position in the status list, 0 when none was recognised
  int server_auth = 0;
  int proxy_auth = 0;
  bool length_known = false;
  int64_t content_length = 0;
  bool chunked = false;
};

// One header line without its CR LF.
void ParseHeaderLine(ReplyHeader& header, const char* line, size_t length);

// Parses the complete lines at the front of data; returns the bytes
// consumed. ended is set when the empty line that ends the header was
// consumed; the bytes after it are the first bytes of the body.
size_t ParseHeaderBytes(ReplyHeader& header, const char* data, size_t held, bool& ended);

// Hexadecimal text to a number; other characters are logged and skipped.
int64_t HexToDecimal(const char* text, size_t length);

// The longest chunk-size text taken, and the most bytes a chunk-size line
// with the CR LF that ends the previous chunk can take.
inline constexpr size_t kMaxChunkSizeText = 7;
inline constexpr size_t kMaxChunkLine = 2 + kMaxChunkSizeText + 2;

enum class ChunkLine {
  kNeedMore,  // receive more (up to ChunkBytesWanted) and ask again
  kLast,      // "\r\n0\r\n\r\n": the body is complete
  kSize,      // size is set; drop consumed bytes
  kError,     // no chunk-size line where one must be
};
ChunkLine ParseChunkLine(const char* data, size_t held, size_t& consumed, int64_t& size);
// How many bytes a receive should ask for before ParseChunkLine is asked again.
size_t ChunkBytesWanted(size_t held);

struct RequestText {
  const char* path;
  const char* host;  // host text, or the dotted host address when the text is empty
  int port;
  const char* user_agent;    // empty for the default
  const char* content_type;  // may be empty
  const char* referer;       // may be empty
  bool keep_alive;
};
// Writes the request lines (without the final empty line) into out; returns
// their length, cut to fit capacity - 1, NUL-terminated.
size_t ComposeRequest(const RequestText& request, char* out, size_t capacity);

}  // namespace netenv::http
