#pragma once

#include <string>
#include <string_view>

namespace cli {

// A minimal JSON writer: the caller builds objects and arrays in order and
// Comma() is inserted automatically between members.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Number(long long value);
  JsonWriter& Bool(bool value);
  const std::string& str() const { return out_; }

 private:
  void Separate();
  std::string out_;
  bool need_comma_ = false;
};

// UTF-8 passes unchanged; bytes that are not well-formed UTF-8 become U+FFFD.
std::string JsonEscape(std::string_view text);

}  // namespace cli
