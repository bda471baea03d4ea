// Creation, parsing and the error text.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "devaccess/xml/xml_document.h"

namespace xml {

void SetError(XML_Document* d, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(d->error, sizeof d->error, format, args);
  va_end(args);
}

void CopyOut(char* out, int32_t size, const char* from, int32_t n) {
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memcpy(out, from, static_cast<size_t>(n));
  out[n < 0 ? 0 : n] = '\0';
}

namespace {

// What one call of Parser::Element found.
enum class Found { kElement, kEndTag, kNoTag, kError };

// Recursive descent, one call per element, recording positions only. When
// the table is full the last entry is reused so that the rest of the text is
// still checked; the result is then discarded (see XML_SetBuffer).
class Parser {
 public:
  explicit Parser(XML_Document* d) : d_(d), text_(d->text), length_(d->length) {}

  bool limited() const { return limited_; }

  // Parses the next element from pos under parent. On kElement, index and
  // end (offset past the element) are set; on kEndTag, end is the offset of
  // the "<" of the end tag that closes the parent.
  Found Element(int32_t parent, int32_t pos, int32_t& index, int32_t& end) {
    int32_t idx;
    if (d_->next_free >= d_->entry_count) {
      SetError(d_, "Element limited at around %d", static_cast<int>(pos));
      limited_ = true;
      idx = d_->entry_count - 1;
    } else {
      idx = d_->next_free;
    }

    Token name;
    int32_t lt;
    for (;;) {
      const void* p = pos < length_ ? std::memchr(text_ + pos, '<', static_cast<size_t>(length_ - pos)) : nullptr;
      if (p == nullptr) {
        if (parent != 0) return Found::kNoTag;
        SetError(d_, "Element tag not found");
        return Found::kError;
      }
      lt = static_cast<int32_t>(static_cast<const char*>(p) - text_);
      Token t = NextToken(text_, lt + 1, length_);
      if (!t.found && t.length() == 0) {
        SetError(d_, "Abrupt end within tag");
        return Found::kError;
      }
      if (text_[t.begin] == '"' || text_[t.begin] == '\'' || t.quoted) {
        SetError(d_, "Tag starts with quote");
        return Found::kError;
      }
      char first = text_[t.begin];
      if (first == '?' || first == '!') {
        int32_t next = SkipNode(t.begin);
        if (next < 0) {
          SetError(d_, "Invalid node");
          return Found::kError;
        }
        pos = next;
        continue;
      }
      if (first == '/') {
        end = lt;
        return Found::kEndTag;
      }
      name = t;
      break;
    }

    int32_t gt = name.end;
    while (gt < length_ && text_[gt] != '>' && text_[gt] != '<') ++gt;
    if (gt >= length_ || text_[gt] != '>') {
      SetError(d_, "End of tag not found");
      return Found::kError;
    }

    d_->next_free = idx + 1;  // stays at entry_count once the last entry is reused
    Entry& e = d_->entries[idx];
    e = Entry{lt, gt, 0, 0, parent, 0, 0};
    if (text_[gt - 1] == '/') {
      e.content_end = gt - 1;
      e.element_end = gt;
      index = idx;
      end = gt + 1;
      return Found::kElement;
    }

    int32_t cursor = gt + 1;
    int32_t last_child = 0;
    int32_t first_child = 0;
    int32_t end_tag = -1;
    for (;;) {
      int32_t child = 0;
      int32_t child_end = 0;
      Found f = Element(idx, cursor, child, child_end);
      if (f == Found::kError) return f;
      if (f == Found::kNoTag) break;
      if (f == Found::kEndTag) {
        end_tag = child_end;
        break;
      }
      // Links go through the table only while it has room; a reused
      // entry would otherwise point at itself.
      if (!limited_) {
        if (last_child == 0)
          first_child = child;
        else
          d_->entries[last_child].next_sibling = child;
      }
      last_child = child;
      cursor = child_end;
    }

    char shown[kNameInMessages + 1];
    CopyOut(shown, sizeof shown, text_ + name.begin, name.length());
    if (end_tag < 0) {
      SetError(d_, "End tag of %s element not found", shown);
      return Found::kError;
    }
    Token slash = NextToken(text_, end_tag + 1, length_);
    if (!slash.found || slash.quoted || text_[slash.begin] != '/') {
      SetError(d_, "Expecting end tag of element %s", shown);
      return Found::kError;
    }
    Token end_name = NextToken(text_, slash.end, length_);
    if (!end_name.found || end_name.quoted || end_name.length() != name.length() ||
        std::memcmp(text_ + end_name.begin, text_ + name.begin, static_cast<size_t>(name.length())) != 0) {
      SetError(d_, "End tag does not correspond to %s", shown);
      return Found::kError;
    }
    int32_t close = end_name.end;
    while (close < length_ && IsBlank(text_[close])) ++close;
    if (close >= length_ || text_[close] != '>') {
      SetError(d_, "End tag not completed for element %s", shown);
      return Found::kError;
    }

    Entry& done = d_->entries[idx];  // children may have reused it
    done.start = lt;
    done.tag_end = gt;
    done.parent = parent;
    done.content_end = end_tag;
    done.element_end = close;
    done.first_child = limited_ ? 0 : first_child;
    index = idx;
    end = close + 1;
    return Found::kElement;
  }

 private:
  // Skips "<?...?>", "<![...]]>", "<!--...-->" or "<!...>" (square brackets
  // balanced); at is the "?" or "!". Returns the offset after it, or -1.
  int32_t SkipNode(int32_t at) {
    const char* closer;
    int32_t from;
    if (text_[at] == '?') {
      closer = "?>";
      from = at + 1;
    } else if (at + 1 < length_ && text_[at + 1] == '[') {
      closer = "]]>";
      from = at + 2;
    } else if (at + 2 < length_ && text_[at + 1] == '-' && text_[at + 2] == '-') {
      closer = "-->";
      from = at + 3;
    } else {
      int depth = 0;
      for (int32_t i = at + 1; i < length_; ++i) {
        char c = text_[i];
        if (c == '[') {
          ++depth;
        } else if (c == ']') {
          if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
          return i + 1;
        }
      }
      return -1;
    }
    size_t n = std::strlen(closer);
    for (int32_t i = from; i + static_cast<int32_t>(n) <= length_; ++i)
      if (std::memcmp(text_ + i, closer, n) == 0) return i + static_cast<int32_t>(n);
    return -1;
  }

  XML_Document* d_;
  const char* text_;
  int32_t length_;
  bool limited_ = false;
};

// An empty document: the table holds only the document entry.
void Clear(XML_Document* d, int32_t length) {
  d->length = length;
  d->next_free = 1;
  d->entries[0] = Entry{0, -1, length, length - 1, 0, 0, 0};
  d->parent = d->main = d->child = 0;
  d->has_main = false;
}

}  // namespace
}  // namespace xml

using xml::Entry;

int32_t XML_Initial(XML_Document** document, const XML_CreateInfo* info) {
  if (document == nullptr || info == nullptr) return XML_E_INVALID;
  *document = nullptr;
  if (info->version != XML_VERSION) return XML_E_VERSION;
  int64_t count = static_cast<int64_t>(info->capacity < 1 ? 1 : info->capacity) + 2;
  if (count > INT32_MAX) return XML_E_INVALID;
  auto* d = new (std::nothrow) XML_Document;
  if (d == nullptr) return XML_E_INVALID;
  d->entries = new (std::nothrow) Entry[static_cast<size_t>(count)];
  if (d->entries == nullptr) {
    delete d;
    return XML_E_INVALID;
  }
  d->entry_count = static_cast<int32_t>(count);
  xml::Clear(d, 0);
  *document = d;
  return XML_OK;
}

int32_t XML_Release(XML_Document* document) {
  if (!xml::Valid(document)) return XML_E_INVALID;
  document->magic = 0;
  delete[] document->entries;
  delete document;
  return XML_OK;
}

int32_t XML_SetBuffer(XML_Document* document, char* buffer, int32_t buffer_size, int32_t text_length) {
  if (!xml::Valid(document) || buffer == nullptr || buffer_size < 3 || text_length < 0 ||
      buffer_size < text_length)
    return XML_E_INVALID;
  document->text = buffer;
  document->size = buffer_size;
  document->error[0] = '\0';
  xml::Clear(document, text_length);
  if (text_length == 0) {
    std::memset(buffer, 0, static_cast<size_t>(buffer_size));
    xml::SetError(document, "Empty document");
    return XML_OK;
  }

  xml::Parser parser(document);
  int32_t root = 0;
  int32_t end = 0;
  xml::Found found = parser.Element(0, 0, root, end);
  if (found == xml::Found::kElement && !parser.limited()) {
    document->entries[0].first_child = root;
    return XML_OK;
  }
  if (found == xml::Found::kEndTag || found == xml::Found::kNoTag) xml::SetError(document, "Empty tag");
  // A failed parse leaves an empty document; so does a full table, whose
  // reused entry would leave links that loop.
  xml::Clear(document, 0);
  return found == xml::Found::kError ? XML_E_PARSE : (parser.limited() ? XML_E_TABLEFULL : XML_E_PARSE);
}

int32_t XML_GetError(XML_Document* document, char* text, int32_t size) {
  if (!xml::Valid(document) || text == nullptr || size <= 0) return XML_E_INVALID;
  const char* shown = document->error[0] != '\0' ? document->error : "No error occurs";
  xml::CopyOut(text, size, shown, static_cast<int32_t>(std::strlen(shown)));
  return XML_OK;
}
