/*
 * Turns the client's request fields into request text and reads the reply back in pieces: header
 * lines into a ReplyHeader, then chunk-size lines when the body is chunked. ParseHeaderBytes works
 * on the bytes held so far and returns how many it consumed. The caller keeps any unfinished line
 * and calls again with more bytes; once the header has ended, it moves on to the body. A status is
 * kept as its position in one fixed list, which the header's kStatus constants index.
 */
#include "netenv/http_reply.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "netenv/netenv_log.h"

namespace netenv::http {
namespace {

// Positions run from 1 (100) to 41 (510), so 200 is 3, 401 is 18 and 407 is 24; StatusPosition and
// ParseHeaderLine both rely on this order.
constexpr int kStatusList[] = {
    100, 101, 200, 201, 202, 203, 204, 205, 206,                                           // 1-9
    300, 301, 302, 303, 304, 305, 307,                                                     // 10-16
    400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417,  // 17-34
    500, 501, 502, 503, 504, 505, 510,                                                     // 35-41
};

bool StartsWith(const char* line, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && strncasecmp(line, prefix, n) == 0;
}

// The decimal number after a header name; digits only, capped far above any
// buffer a caller has.
int64_t Decimal(const char* p, size_t n) {
  // Leading spaces and tabs are skipped and reading stops at the first non-digit, so "  1234x"
  // gives 1234 and an empty value gives 0.
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  int64_t value = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
    if (value < (int64_t{1} << 40)) value = value * 10 + (p[i] - '0');
  return value;
}

// Returns a pointer to the CR of the first CR LF at or after from, looking only at pairs wholly
// inside held; null when there is none.
const void* FindCrLf(const char* data, size_t from, size_t held) {
  for (size_t i = from; i + 1 < held; ++i)
    if (data[i] == '\r' && data[i + 1] == '\n') return data + i;
  return nullptr;
}

}  // namespace

int StatusPosition(int status) {
  for (size_t i = 0; i < sizeof kStatusList / sizeof kStatusList[0]; ++i)
    if (kStatusList[i] == status) return static_cast<int>(i) + 1;
  return 0;
}

void ParseHeaderLine(ReplyHeader& header, const char* line, size_t length) {
  static constexpr char kLength[] = "Content-Length: ";
  if (StartsWith(line, length, kLength)) {
    header.content_length = Decimal(line + sizeof kLength - 1, length - (sizeof kLength - 1));
    header.length_known = true;
    return;
  }
  if (StartsWith(line, length, "Transfer-Encoding: chunked")) {
    header.chunked = true;
    return;
  }
  if (StartsWith(line, length, "WWW-Authenticate: Digest ")) {
    header.server_auth = 2;
    return;
  }
  if (StartsWith(line, length, "Proxy-Authenticate: Digest ")) {
    header.proxy_auth = 2;
    return;
  }
  // The status line: only what follows "HTTP/1.x " is compared, so 1.0
  // replies count like 1.1 ones.
  if (length < 13) return;
  // Bytes 9 to 12 hold the three digits and the space after "HTTP/1.x "; the length check of 13
  // keeps them inside the line. Comparing four bytes, space included, stops "2000" from matching
  // 200.
  const char* code = line + 9;
  for (size_t i = 0; i < sizeof kStatusList / sizeof kStatusList[0]; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%d ", kStatusList[i]);
    if (std::memcmp(code, text, 4) == 0) {
      header.status = static_cast<int>(i) + 1;
      return;
    }
  }
  // A three-character code in the range 0x30 to 0x3F that is not in the list is logged and clears
  // any status seen earlier; other unknown lines are ignored.
  auto digitish = [](char c) { return c >= 0x30 && c <= 0x3F; };
  if (digitish(code[0]) && digitish(code[1]) && digitish(code[2]) && code[3] == ' ') {
    Log("HTTPClient_ParseHeaderPerLine(): not process return code=%c%c%c\r\n", code[0], code[1], code[2]);
    header.status = 0;
  }
}

size_t ParseHeaderBytes(ReplyHeader& header, const char* data, size_t held, bool& ended) {
  ended = false;
  size_t pos = 0;
  // A final line without its CR LF stays unconsumed. Example: "HTTP/1.1 200 OK\r\n\r\nab" consumes
  // 19 bytes, sets status 3 and ends, leaving "ab" as body.
  while (const void* crlf = FindCrLf(data, pos, held)) {
    size_t end = static_cast<size_t>(static_cast<const char*>(crlf) - data);
    if (end == pos) {
      ended = true;
      return pos + 2;
    }
    ParseHeaderLine(header, data + pos, end - pos);
    pos = end + 2;
  }
  return pos;
}

int64_t HexToDecimal(const char* text, size_t length) {
  int64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      char line[256];
      int n = std::snprintf(line, sizeof line, "HTTPClient_HexToDecimal(): error int format: Index=%d, hex value=",
                            static_cast<int>(i));
      for (size_t j = 0; j < length && n > 0 && static_cast<size_t>(n) < sizeof line - 32; ++j)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x-",
                           static_cast<unsigned>(static_cast<unsigned char>(text[j])));
      Log("%s ,length=%d\r\n", line, static_cast<int>(length));
      // A bad character is skipped rather than counted as a digit, so "1g" gives 1 after the log
      // line.
      continue;
    }
    value = value * 16 + digit;
  }
  return value;
}

ChunkLine ParseChunkLine(const char* data, size_t held, size_t& consumed, int64_t& size) {
  consumed = 0;
  size = 0;
  // Seven bytes are wanted first because that is the length of the last-chunk pattern checked
  // next.
  if (held < 7) return ChunkLine::kNeedMore;
  if (std::memcmp(data, "\r\n0\r\n\r\n", 7) == 0) return ChunkLine::kLast;
  // Example: "\r\n1a\r\n" skips 2, finds the CR LF at 4, takes size 26 and consumes 6, leaving the
  // chunk's data at the front.
  size_t skip = data[0] == '\r' && data[1] == '\n' ? 2 : 0;  // end of the previous chunk's data
  const void* crlf = FindCrLf(data, skip, held);
  // Without a CR LF, up to kMaxChunkLine (11) bytes are awaited; a longer run cannot be a size
  // line this parser takes. At most seven hex digits are read, so size stays below 2^28.
  if (crlf == nullptr) return held < kMaxChunkLine ? ChunkLine::kNeedMore : ChunkLine::kError;
  size_t end = static_cast<size_t>(static_cast<const char*>(crlf) - data);
  if (end - skip > kMaxChunkSizeText) return ChunkLine::kError;
  size = HexToDecimal(data + skip, end - skip);
  consumed = end + 2;
  return ChunkLine::kSize;
}

// Tops held up to 7, then up to 11. Example: 3 held asks for 4, 9 held asks for 2, and 11 or more
// asks for 0.
size_t ChunkBytesWanted(size_t held) {
  if (held < 7) return 7 - held;
  return held < kMaxChunkLine ? kMaxChunkLine - held : 0;
}

size_t ComposeRequest(const RequestText& r, char* out, size_t capacity) {
  size_t n = 0;
  // snprintf returns the untruncated length, so n grows by at most the room left and stops at
  // capacity - 1. With capacity 10, the first line leaves n at 9 and every later add returns;
  // capacity must be at least 1.
  auto add = [&](const char* format, auto... args) {
    if (n >= capacity - 1) return;
    int m = std::snprintf(out + n, capacity - n, format, args...);
    if (m > 0) n += static_cast<size_t>(m) < capacity - n ? static_cast<size_t>(m) : capacity - 1 - n;
  };
  add("GET %s %s\r\n", r.path, "HTTP/1.1");
  add("%s", "Accept: */*\r\n");
  if (r.content_type[0] != '\0') add("Content-Type: %s\r\n", r.content_type);
  add("Host: %s:%d\r\n", r.host, r.port);
  if (r.user_agent[0] != '\0')
    add("User-Agent: %s\r\n", r.user_agent);
  else
    add("User-Agent: ORNX (ver=%1d%1d)\r\n", 1, 0);
  add("%s", "Pragma: no-cache\r\n");
  add("%s", "Cache-Control: no-cache\r\n");
  if (r.referer[0] != '\0') add("Referer: %s\r\n", r.referer);
  add("%s", r.keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n");
  return n;
}

}  // namespace netenv::http
