#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Where "name" + delimiter first occurs in a cache text, found without
// scanning the text: the answer is always the plain scan's, including
// matches on the tail of a longer name or inside a value.
//
// Every occurrence ends at an occurrence of the delimiter. The first
// delimiter of each line is preceded by the line's name: the names are kept
// reversed and sorted, so the names ending in a given name form one range,
// and the earliest of them comes from a range-minimum table. The few other
// delimiters (inside values) are checked one by one. Names holding a line
// feed, and texts too large for the index, fall back to the scan.
class ParamIndex {
 public:
  void Build(std::string_view text, std::string_view delimiter);
  void Clear();
  // The position of the first occurrence of name + delimiter in text, which
  // must be the text of the last Build; npos when there is none.
  size_t Find(std::string_view text, std::string_view name, std::string_view delimiter) const;

 private:
  // Longest name tail kept per line: longer names are refused anyway.
  static constexpr size_t kMaxName = 127;
  struct Entry {
    uint32_t reversed;      // offset in reversed_
    uint32_t size;          // characters kept (at most kMaxName)
    uint32_t delimiter_at;  // where the line's first delimiter stands
  };
  std::string_view Reversed(const Entry& e) const { return std::string_view(reversed_).substr(e.reversed, e.size); }
  bool usable_ = false;
  std::string reversed_;
  std::vector<Entry> entries_;                // sorted by their reversed names
  std::vector<std::vector<uint32_t>> least_;  // least_[k][i]: smallest delimiter_at of entries i .. i + 2^k - 1
  std::vector<uint32_t> others_;              // the remaining delimiter positions, ascending
};

class ParamCache {
 public:
  static constexpr size_t kGrowStep = 20480;

  // Takes a full parameter reply and detects its grammar.
  void Fill(std::string text);
  void Clear() {
    text_.clear();
    index_.Clear();
  }
  std::string_view Text() const { return text_; }
  const ReplyGrammar& Grammar() const { return *grammar_; }

  // Copies the value into value[size] (NUL-terminated, never past size) and
  // sets length to the whole value's length in UTF-16 units. kApiValueCut
  // when it did not fit; kApiNoParam when the name is absent.
  int32_t Lookup(std::string_view name, char* value, size_t size, size_t& length) const;
  // The same lookup by a scan of the whole text, without the index: the
  // reference the index is measured and checked against.
  int32_t LookupByScan(std::string_view name, char* value, size_t size, size_t& length) const;

  // Replaces the value (unencoded) or, when the name is absent and
  // must_exist is false, first inserts an empty line before the first line
  // of the longest group prefix found.
  int32_t Update(std::string_view name, std::string_view value, bool must_exist);

 private:
  // The name as it stands in this cache (before the delimiter).
  std::string SpelledName(std::string_view name, bool by_scan) const;
  size_t FindName(std::string_view name, bool by_scan) const;
  int32_t LookupWith(std::string_view name, char* value, size_t size, size_t& length, bool by_scan) const;

  std::string text_;
  const ReplyGrammar* grammar_ = &kQuotedGrammar;
  ParamIndex index_;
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
