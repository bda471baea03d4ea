#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devaccess/xml/xml_processor.h"

namespace xml_test {

// A document over a buffer of the given room, filled with text.
class Doc {
 public:
  explicit Doc(int capacity = 100) {
    XML_CreateInfo info{XML_VERSION, capacity};
    EXPECT_EQ(XML_Initial(&doc_, &info), XML_OK);
  }
  ~Doc() { XML_Release(doc_); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  // room: bytes beyond the text, its NUL included.
  int32_t Load(const std::string& text, size_t room = 0) {
    buffer_.assign(text.begin(), text.end());
    buffer_.resize(text.size() + (room != 0 ? room : 8), '\0');
    return XML_SetBuffer(doc_, buffer_.data(), static_cast<int32_t>(buffer_.size()),
                         static_cast<int32_t>(text.size()));
  }

  std::string Error() {
    char text[64];
    XML_GetError(doc_, text, sizeof text);
    return text;
  }

  // The text as it stands in the buffer, up to its terminating NUL.
  std::string Text() const { return std::string(buffer_.data()); }

  XML_Document* get() { return doc_; }
  operator XML_Document*() { return doc_; }

 private:
  XML_Document* doc_ = nullptr;
  std::vector<char> buffer_;
};

inline std::string Name(XML_Document* d, bool child = false) {
  char text[64];
  int32_t r = child ? XML_GetChildTagName(d, text, sizeof text) : XML_GetTagName(d, text, sizeof text);
  return r == XML_OK ? text : "<none>";
}

inline std::string Data(XML_Document* d, bool child = false) {
  char text[256];
  int32_t r = child ? XML_GetChildData(d, text, sizeof text) : XML_GetData(d, text, sizeof text);
  return r == XML_OK ? text : "<" + std::to_string(r) + ">";
}

// The whole tree as seen through the cursor: name[attr=value](data) or
// name{children}. Every read goes through the recorded offsets, so a wrong
// offset after an insertion shows up here.
inline std::string DumpLevel(XML_Document* d) {
  std::string out;
  while (XML_FindElement(d, nullptr) == XML_FOUND) {
    out += Name(d);
    char attr[64];
    char value[128];
    for (int i = 0; XML_GetAttributeName(d, i, attr, sizeof attr) == XML_OK; ++i) {
      XML_GetAttribute(d, attr, value, sizeof value);
      out += std::string("[") + attr + "=" + value + "]";
    }
    char data[256];
    if (XML_GetData(d, data, sizeof data) == XML_OK) {
      out += std::string("(") + data + ")";
    } else {
      XML_EnterElement(d);
      out += "{" + DumpLevel(d) + "}";
      XML_LeaveElement(d);
    }
    out += " ";
  }
  return out;
}

inline std::string Dump(XML_Document* d) {
  XML_ResetPosition(d);
  std::string out = DumpLevel(d);
  XML_ResetPosition(d);
  return out;
}

}  // namespace xml_test
