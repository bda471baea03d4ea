#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The HTTP-API parameter cache (the body of getparam/getparam_cache), its
// reply grammar, and the pending-change text sent with setparam.cgi.
namespace devaccess {

struct ReplyGrammar {
  char separator;              // between the parts of a name
  std::string_view delimiter;  // between name and value
  std::string_view line_end;
};
inline constexpr ReplyGrammar kQuotedGrammar{'_', "='", "'\r\n"};
inline constexpr ReplyGrammar kSpacedGrammar{'.', " = ", "\r\n"};

// Spaced when the reply contains " = " anywhere, else quoted.
const ReplyGrammar& DetectReplyGrammar(std::string_view reply);

// 0, kApiBadName (begins or ends with "." or "_", or empty) or
// kApiNameTooLong (128 characters or more).
int32_t CheckParamName(std::string_view name);

// Length of UTF-8 text in UTF-16 code units (a stray byte counts as one).
size_t Utf16Length(std::string_view text);

class ParamCache {
 public:
  static constexpr size_t kGrowStep = 20480;

  // Takes a full parameter reply and detects its grammar.
  void Fill(std::string text);
  void Clear() { text_.clear(); }
  std::string_view Text() const { return text_; }
  const ReplyGrammar& Grammar() const { return *grammar_; }

  // Copies the value into value[size] (NUL-terminated, never past size) and
  // sets length to the whole value's length in UTF-16 units. kApiValueCut
  // when it did not fit; kApiNoParam when the name is absent.
  int32_t Lookup(std::string_view name, char* value, size_t size, size_t& length) const;

  // Replaces the value (unencoded) or, when the name is absent and
  // must_exist is false, first inserts an empty line before the first line
  // of the longest group prefix found.
  int32_t Update(std::string_view name, std::string_view value, bool must_exist);

 private:
  // The name and delimiter as they stand in this cache.
  std::string PatternFor(std::string_view name) const;

  std::string text_;
  const ReplyGrammar* grammar_ = &kQuotedGrammar;
};

// URL encoding of setparam values: letters, digits, "-", "." and "_" stay; a
// byte with the top bit set stays together with a following byte of a
// double-byte character; all else becomes "%xx". False when the result
// would exceed max_out bytes (nothing is cut).
bool UrlEncodeValue(std::string_view value, std::string& out, size_t max_out = 2048);

// A name that can stand in a request as it is: letters, digits, "_", "." and "-".
bool IsSafeParamName(std::string_view name);

// The pending changes: "name=value&" items, one per name, the last value
// winning. At most kCapacity - 1 bytes.
class PendingChanges {
 public:
  static constexpr size_t kCapacity = 4096;

  // 0, or kApiCommandTooLong (text unchanged) when it would not fit.
  int32_t Add(std::string_view name, std::string_view value);
  std::string_view Text() const { return text_; }
  // Removes a prefix that was sent, keeping what was added meanwhile.
  void RemoveSent(std::string_view sent);
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace devaccess
