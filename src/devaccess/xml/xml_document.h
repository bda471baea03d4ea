#pragma once

// Internals shared by the XML library's source files.

#include <cstdint>
#include <cstring>

#include "devaccess/xml/xml_processor.h"

namespace xml {

inline constexpr uint32_t kDocumentMagic = 0x584D4C44;  // "XMLD"
inline constexpr int kErrorSize = 64;
inline constexpr int kNameInMessages = 31;

// One element, by offsets into the text.
struct Entry {
  int32_t start;        // the "<" that opens the element
  int32_t tag_end;      // the ">" that ends the start tag
  int32_t content_end;  // where the end tag begins; for <a/> the "/"
  int32_t element_end;  // the last character of the element
  int32_t parent;
  int32_t first_child;
  int32_t next_sibling;
};

// A run of text [begin, end); quoted is set for a quoted string, whose
// value lies inside the quotes.
struct Token {
  int32_t begin = 0;
  int32_t end = 0;
  bool quoted = false;
  bool found = false;
  int32_t length() const { return end - begin; }
};

}  // namespace xml

struct XML_Document {
  uint32_t magic = xml::kDocumentMagic;
  char* text = nullptr;
  int32_t size = 0;
  int32_t length = 0;
  xml::Entry* entries = nullptr;
  int32_t entry_count = 0;  // capacity + 2; entry 0 is the document
  int32_t next_free = 1;
  int32_t parent = 0;
  int32_t main = 0;
  int32_t child = 0;
  bool has_main = false;
  char error[xml::kErrorSize] = {};
};

namespace xml {

inline bool Valid(const XML_Document* d) { return d != nullptr && d->magic == kDocumentMagic; }

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool IsDelimiter(char c) {
  return IsBlank(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!';
}

// Reads the token that starts at or after pos (blanks skipped), not reading
// at or past limit. A delimiter character other than a blank is a token of
// its own. An unterminated quoted string runs to limit and is not found.
inline Token NextToken(const char* text, int32_t pos, int32_t limit) {
  Token t;
  while (pos < limit && IsBlank(text[pos])) ++pos;
  if (pos >= limit) return t;
  char c = text[pos];
  if (c == '"' || c == '\'') {
    const void* close = std::memchr(text + pos + 1, c, static_cast<size_t>(limit - pos - 1));
    if (close == nullptr) {
      t.begin = pos;
      t.end = limit;
      return t;
    }
    t.begin = pos + 1;
    t.end = static_cast<int32_t>(static_cast<const char*>(close) - text);
    t.quoted = true;
    t.found = true;
    return t;
  }
  t.begin = pos;
  t.found = true;
  if (IsDelimiter(c)) {
    t.end = pos + 1;
    return t;
  }
  int32_t end = pos;
  while (end < limit && !IsDelimiter(text[end])) ++end;
  t.end = end;
  return t;
}

// Offset just past a token: for a quoted string, past its closing quote.
inline int32_t After(const Token& t) { return t.quoted ? t.end + 1 : t.end; }

inline bool TokenIs(const char* text, const Token& t, const char* word) {
  size_t n = std::strlen(word);
  return !t.quoted && static_cast<size_t>(t.length()) == n && std::memcmp(text + t.begin, word, n) == 0;
}

// The element's name: the token after its "<".
inline Token NameOf(const XML_Document* d, int32_t index) {
  const Entry& e = d->entries[index];
  return NextToken(d->text, e.start + 1, e.tag_end);
}

inline bool IsEmptyElement(const Entry& e) { return e.content_end <= e.tag_end; }

// The element at the main or child position, 0 when none.
inline int32_t MainIndex(const XML_Document* d) { return d->has_main ? d->main : 0; }
inline int32_t ChildIndex(const XML_Document* d) { return d->has_main ? d->child : 0; }

void SetError(XML_Document* d, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies n bytes into out of the given size, cut to size - 1, terminated.
void CopyOut(char* out, int32_t size, const char* from, int32_t n);

}  // namespace xml
