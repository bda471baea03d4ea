/*
 * Keeps a device's parameter reply as text and answers lookups and edits on it. Fill detects the
 * reply's grammar and builds a ParamIndex over the text. Lookup and Update locate name plus
 * delimiter, through the index or a plain scan, and retry with the grammar's separator when the
 * name is absent. Update rebuilds the index after each edit. UrlEncodeValue and PendingChanges
 * prepare the separate name=value& text.
 */
#include "devaccess/param_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

// Byte length of the UTF-8 sequence at text[i] and its UTF-16 units; a
// malformed byte is a sequence of one.
void NextChar(std::string_view text, size_t i, size_t& bytes, size_t& units) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give lengths 1 to 4. A sequence cut off
  // by the end, or with a byte that is not 10xxxxxx, counts as one byte. Only 4-byte sequences
  // take two UTF-16 units: "é" (C3 A9) is 2 bytes and 1 unit.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > text.size()) n = 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
  bytes = n;
  units = n == 4 ? 2 : 1;
}

size_t Find(std::string_view haystack, std::string_view needle, size_t from = 0) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* at = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<const char*>(at) - haystack.data();
}

}  // namespace

const ReplyGrammar& DetectReplyGrammar(std::string_view reply) {
  return Find(reply, " = ") != std::string_view::npos ? kSpacedGrammar : kQuotedGrammar;
}

int32_t CheckParamName(std::string_view name) {
  if (name.empty()) return kApiBadName;
  auto edge = [](char c) { return c == '.' || c == '_'; };
  // The edge checks come before the length check, so an overlong name starting with "." reports
  // kApiBadName. The length is counted in bytes.
  if (edge(name.front()) || edge(name.back())) return kApiBadName;
  if (name.size() >= 128) return kApiNameTooLong;
  return kSmOk;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0, bytes, u; i < text.size(); i += bytes) {
    NextChar(text, i, bytes, u);
    units += u;
  }
  return units;
}

void ParamIndex::Clear() {
  usable_ = false;
  reversed_.clear();
  entries_.clear();
  least_.clear();
  others_.clear();
}

void ParamIndex::Build(std::string_view text, std::string_view delimiter) {
  Clear();
  // An empty delimiter, or a text whose offsets would not fit the 32-bit fields, leaves usable_
  // false, so Find falls back to the scan.
  if (delimiter.empty() || text.size() >= std::numeric_limits<uint32_t>::max()) return;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    bool first = true;
    // Every occurrence, overlapping ones too (" = = ").
    for (size_t at = devaccess::Find(line, delimiter); at != std::string_view::npos;
         at = devaccess::Find(line, delimiter, at + 1)) {
      const auto delimiter_at = static_cast<uint32_t>(start + at);
      if (!first) {
        // Lines, and positions within a line, are visited in text order, so others_ comes out
        // ascending; Find's early stop relies on that.
        others_.push_back(delimiter_at);
        continue;
      }
      first = false;
      // Only the last kMaxName characters before the first delimiter are kept, reversed. Find
      // refuses longer names, so a name ending at this delimiter is always a suffix of what is
      // kept.
      const size_t keep = std::min(at, kMaxName);
      // A delimiter opening a line gets no entry: a name ending there would end in the previous
      // line's line feed, and such names take the scan.
      if (keep == 0) continue;
      entries_.push_back({static_cast<uint32_t>(reversed_.size()), static_cast<uint32_t>(keep), delimiter_at});
      for (size_t i = 0; i < keep; ++i) reversed_ += line[at - 1 - i];
    }
    start = end + 1;
  }
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return Reversed(a) < Reversed(b); });
  const size_t n = entries_.size();
  if (n > 0) {
    least_.emplace_back(n);
    for (size_t i = 0; i < n; ++i) least_[0][i] = entries_[i].delimiter_at;
    // Builds a sparse table in which level k has n - 2^k + 1 windows of width 2^k; with n = 5 the
    // levels hold 5, 4 and 2 minima.
    for (size_t k = 1; (size_t{1} << k) <= n; ++k) {
      std::vector<uint32_t> level(n - (size_t{1} << k) + 1);
      const std::vector<uint32_t>& below = least_[k - 1];
      for (size_t i = 0; i < level.size(); ++i) level[i] = std::min(below[i], below[i + (size_t{1} << (k - 1))]);
      least_.push_back(std::move(level));
    }
  }
  usable_ = true;
}

size_t ParamIndex::Find(std::string_view text, std::string_view name, std::string_view delimiter) const {
  const size_t n = name.size();
  // Names the index cannot answer take the plain scan: any name before a Build, an empty name, a
  // name longer than kMaxName, or one holding a line feed.
  if (!usable_ || n == 0 || n > kMaxName || name.find('\n') != std::string_view::npos) {
    std::string pattern(name);
    pattern += delimiter;
    return devaccess::Find(text, pattern);
  }
  char reversed[kMaxName];
  for (size_t i = 0; i < n; ++i) reversed[i] = name[n - 1 - i];
  const std::string_view key(reversed, n);
  // The lines whose names end with the name: one range of the sorted entries.
  auto lo = std::lower_bound(entries_.begin(), entries_.end(), key, [this](const Entry& e, std::string_view k) {
    return Reversed(e).substr(0, k.size()) < k;
  });
  auto hi = std::upper_bound(lo, entries_.end(), key, [this](std::string_view k, const Entry& e) {
    return k < Reversed(e).substr(0, k.size());
  });
  size_t best = std::string_view::npos;
  if (lo != hi) {
    const auto l = static_cast<size_t>(lo - entries_.begin()), r = static_cast<size_t>(hi - entries_.begin());
    // Two power-of-two windows cover [l, r). For l = 3 and r = 8, k = bit_width(5) - 1 = 2, and
    // the windows are entries 3..6 and 4..7. Subtracting n turns the earliest delimiter position
    // into the start of the name.
    const size_t k = std::bit_width(r - l) - 1;
    best = std::min(least_[k][l], least_[k][r - (size_t{1} << k)]) - n;
  }
  // A delimiter inside a value may close an earlier occurrence.
  for (uint32_t d : others_) {
    // An occurrence ending at d starts at d - n, so once d - n reaches best nothing earlier can
    // follow. The check d >= n keeps d - n from wrapping.
    if (best != std::string_view::npos && d >= best + n) break;
    if (d >= n && text.compare(d - n, n, name) == 0) return d - n;
  }
  return best;
}

void ParamCache::Fill(std::string text) {
  // The grammar is read before text is moved from. The index is built over text_ itself, so its
  // offsets stay valid for later Finds.
  grammar_ = &DetectReplyGrammar(text);
  text_ = std::move(text);
  index_.Build(text_, grammar_->delimiter);
}

size_t ParamCache::FindName(std::string_view name, bool by_scan) const {
  if (!by_scan) return index_.Find(text_, name, grammar_->delimiter);
  std::string pattern(name);
  pattern += grammar_->delimiter;
  return Find(text_, pattern);
}

std::string ParamCache::SpelledName(std::string_view name, bool by_scan) const {
  std::string spelled(name);
  // Devices that answer in the spaced form spell names with "." where callers
  // use "_" (capability.api.httpversion): a name absent as given is looked
  // for in the device's spelling too.
  if (grammar_->separator != '_' && FindName(name, by_scan) == std::string_view::npos)
    std::replace(spelled.begin(), spelled.end(), '_', grammar_->separator);
  return spelled;
}

int32_t ParamCache::Lookup(std::string_view name, char* value, size_t size, size_t& length) const {
  return LookupWith(name, value, size, length, false);
}

int32_t ParamCache::LookupByScan(std::string_view name, char* value, size_t size, size_t& length) const {
  return LookupWith(name, value, size, length, true);
}

int32_t ParamCache::LookupWith(std::string_view name, char* value, size_t size, size_t& length, bool by_scan) const {
  length = 0;
  // length is zeroed first, and past the argument check value is emptied, so every error leaves an
  // empty string.
  if (value == nullptr || size == 0) return kSmInvalidArgument;
  value[0] = '\0';
  int32_t rc = CheckParamName(name);
  if (rc != kSmOk) return rc;
  std::string_view used = name;
  size_t at = FindName(name, by_scan);
  std::string spelled;
  if (at == std::string_view::npos && grammar_->separator != '_') {
    spelled = SpelledName(name, by_scan);
    used = spelled;
    at = FindName(used, by_scan);
  }
  if (at == std::string_view::npos) return kApiNoParam;
  // The value starts after the delimiter and runs up to the grammar's line end; with no line end
  // it runs to the end of the text.
  size_t start = at + used.size() + grammar_->delimiter.size();
  size_t end = Find(text_, grammar_->line_end, start);
  std::string_view whole = std::string_view(text_).substr(start, end == std::string_view::npos ? end : end - start);
  length = Utf16Length(whole);
  // Whole characters only, within size - 1 units and size - 1 bytes.
  size_t bytes_used = 0, units_used = 0;
  while (bytes_used < whole.size()) {
    size_t bytes, units;
    NextChar(whole, bytes_used, bytes, units);
    // Stops at the first character that would pass either bound. With size 4 and value "aé😀", "a"
    // and "é" fit (3 bytes, 2 units) but the emoji does not. So value gets "aé", length is 4, and
    // kApiValueCut is returned.
    if (units_used + units > size - 1 || bytes_used + bytes > size - 1) break;
    bytes_used += bytes;
    units_used += units;
  }
  std::memcpy(value, whole.data(), bytes_used);
  value[bytes_used] = '\0';
  return bytes_used < whole.size() ? kApiValueCut : kSmOk;
}

int32_t ParamCache::Update(std::string_view name, std::string_view value, bool must_exist) {
  int32_t rc = CheckParamName(name);
  if (rc != kSmOk) return rc;
  const ReplyGrammar& g = *grammar_;
  // The name is found by a plain scan. In the spaced grammar an absent name comes back in the
  // grammar's separator, so a new line uses that spelling too.
  std::string pattern = SpelledName(name, true) + std::string(g.delimiter);
  size_t at = Find(text_, pattern);
  if (at == std::string_view::npos) {
    if (must_exist) return kApiNoParam;
    // For the quoted grammar, an absent a_b_c gives the line a_b_c='' followed by CRLF; the value
    // is filled in below like any other.
    std::string line = pattern + std::string(g.line_end);
    // Cut the name back part by part until a prefix occurs: that is the
    // group; the line goes before the first line of it.
    size_t insert_at = std::string::npos;
    std::string prefix = pattern.substr(0, pattern.size() - g.delimiter.size());
    for (size_t cut; insert_at == std::string::npos && (cut = prefix.rfind(g.separator)) != std::string::npos;) {
      // The separator is kept while searching, so "a_b_" does not match "a_bc". For a_b_c the
      // prefixes tried are a_b_ and then a_, longest first.
      prefix.resize(cut + 1);
      size_t found = Find(text_, prefix);
      if (found != std::string_view::npos) insert_at = text_.rfind('\n', found) + 1;  // npos + 1 == 0
      prefix.resize(cut);
    }
    if (insert_at == std::string::npos) {
      if (!text_.empty() && text_.back() != '\n') text_ += "\r\n";
      insert_at = text_.size();
    }
    text_.insert(insert_at, line);
    at = insert_at;
  }
  size_t start = at + pattern.size();
  size_t end = Find(text_, g.line_end, start);
  if (end == std::string_view::npos) end = text_.size();
  text_.replace(start, end - start, value);
  // Every offset after the edit has moved, so the whole index is rebuilt.
  index_.Build(text_, g.delimiter);
  return kSmOk;
}

bool UrlEncodeValue(std::string_view value, std::string& out, size_t max_out) {
  static const char kHex[] = "0123456789abcdef";
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_';
    // For example, "a b/" becomes "a%20b%2f", with lowercase hex digits.
    if (plain) {
      out += static_cast<char>(c);
    } else if (c & 0x80) {
      out += static_cast<char>(c);
      // The second byte of a double-byte character is never one of the
      // bytes that structure a request (all are below 0x40); anything lower
      // is encoded on the next round.
      if (i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x40) out += value[++i];
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    // The limit is checked after each byte or byte pair, so a result of exactly max_out bytes is
    // allowed and out is never left partly filled.
    if (out.size() > max_out) {
      out.clear();
      return false;
    }
  }
  return true;
}

bool IsSafeParamName(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return !name.empty();
}

int32_t PendingChanges::Add(std::string_view name, std::string_view value) {
  std::string encoded;
  if (!UrlEncodeValue(value, encoded)) return kApiCommandTooLong;
  // Edits go to a copy, so text_ stays as it was on failure.
  std::string text = text_;
  // One item per name: the earlier one goes, "&" included.
  for (size_t at = 0; at < text.size();) {
    size_t amp = text.find('&', at);
    size_t item_end = amp == std::string::npos ? text.size() : amp + 1;
    std::string_view item = std::string_view(text).substr(at, item_end - at);
    // The "=" check keeps name "a" from matching the item "ab=1&".
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
      text.erase(at, item_end - at);
      break;
    }
    at = item_end;
  }
  // The changed name moves to the end: "a=1&b=2&" plus a=3 gives "b=2&a=3&".
  text.append(name).append("=").append(encoded).append("&");
  if (text.size() > kCapacity - 1) return kApiCommandTooLong;
  text_ = std::move(text);
  return kSmOk;
}

void PendingChanges::RemoveSent(std::string_view sent) {
  // When the text was rearranged meanwhile it stays whole: sending an item
  // twice is harmless, losing one is not.
  if (std::string_view(text_).substr(0, sent.size()) == sent) text_.erase(0, sent.size());
}

}  // namespace devaccess
