/*
 * Parses and edits the legacy sectioned configuration text by splitting it into classified line
 * views on every call, finding a section, then a key inside that section's range, and rebuilding
 * the text from copied lines. ConfigGet and ConfigSet work on text in memory. The file wrappers
 * read the whole file, bounded by kMaxConfigSize, edit the text, and write it back through a
 * temporary file that is renamed over the target. Split's views point into the caller's text, so
 * SetOne copies every line into strings before inserting or replacing any. Every rebuilt text ends
 * each line with exactly one LF.
 */
#include "devaccess/legacy/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "devaccess/legacy/legacy_status.h"

namespace devaccess::legacy {
namespace {

// kOther covers value lines, blank lines and anything unrecognised; only kIndexed lines fill index
// and value, and only kSection and kKey lines fill name.
enum class LineKind { kOther, kSection, kKey, kIndexed };

struct Line {
  std::string_view text;  // without its line end
  LineKind kind = LineKind::kOther;
  std::string_view name;  // section or key name
  int index = kNoIndex;   // indexed value line
  std::string_view value; // text after "(n)"
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Text between open and close with at least one character, in the first
// kLineLimit characters.
bool Between(std::string_view line, char open, char close, std::string_view& name) {
  // Only the first kLineLimit characters count, so a line whose "[" sits beyond that prefix is
  // neither a section nor a key.
  std::string_view head = line.substr(0, kLineLimit);
  size_t a = head.find(open);
  if (a == std::string_view::npos) return false;
  size_t b = head.find(close, a + 1);
  // The close is searched only after the open, so "]x[" finds nothing; b == a + 1 rejects an empty
  // name such as "[]".
  if (b == std::string_view::npos || b == a + 1) return false;
  name = head.substr(a + 1, b - a - 1);
  return true;
}

bool ParseIndexed(std::string_view line, int& index, std::string_view& value) {
  // Needs "(", at least one digit and ")": "(12)abc" gives index 12 and value "abc", and "(1)"
  // gives index 1 with an empty value.
  if (line.size() < 3 || line[0] != '(') return false;
  size_t close = line.find(')');
  // The ")" may sit at most at offset 10, which allows up to nine digits, so the number always
  // fits in int.
  if (close == std::string_view::npos || close == 1 || close > 10) return false;
  int n = 0;
  auto [end, ec] = std::from_chars(line.data() + 1, line.data() + close, n);
  // Every character before ")" must belong to the number and the number must not be negative, so
  // "(1x)" and "(-1)" are rejected.
  if (ec != std::errc() || end != line.data() + close || n < 0) return false;
  index = n;
  value = line.substr(close + 1);
  return true;
}

// Splits text into lines and classifies them. The line right after a key
// line is always its value, so a value that looks like "[x]" or "<y>" (a
// password, say) does not turn into a section or key.
std::vector<Line> Split(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view s = text.substr(pos, end - pos);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    Line line;
    line.text = s;
    // The indexed test runs before this one, so an indexed line directly after a key is still
    // indexed; any other line there is taken as the plain value.
    bool after_key = !lines.empty() && lines.back().kind == LineKind::kKey;
    if (ParseIndexed(s, line.index, line.value)) {
      line.kind = LineKind::kIndexed;
    } else if (after_key) {
      line.kind = LineKind::kOther;
    } else if (Between(s, '[', ']', line.name)) {
      line.kind = LineKind::kSection;
    } else if (Between(s, '<', '>', line.name)) {
      line.kind = LineKind::kKey;
    }
    lines.push_back(line);
    // Text without a final LF still yields its last line, while a trailing LF adds no empty line
    // after it.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return lines;
}

// The position of section's line and the end of its lines, or npos.
size_t FindSection(const std::vector<Line>& lines, std::string_view section, size_t& end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !EqualNoCase(lines[i].name, section)) continue;
    // The section runs up to the next section line or the end of the text; a later section with
    // the same name is never reached.
    end = i + 1;
    while (end < lines.size() && lines[end].kind != LineKind::kSection) ++end;
    return i;
  }
  return std::string::npos;
}

// Searches only [begin, end), so a key of the same name in another section is never found; the
// first match wins.
size_t FindKey(const std::vector<Line>& lines, size_t begin, size_t end, std::string_view key) {
  for (size_t i = begin; i < end; ++i)
    if (lines[i].kind == LineKind::kKey && EqualNoCase(lines[i].name, key)) return i;
  return std::string::npos;
}

bool SafeName(std::string_view name) {
  // The limit of kLineLimit - 2 leaves room for the brackets, so "[name]" or "<name>" fits within
  // the compared prefix.
  if (name.empty() || name.size() > kLineLimit - 2) return false;
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0' || c == '[' || c == ']' || c == '<' || c == '>') return false;
  return true;
}

bool SafeValue(std::string_view value) {
  // The explicit length of 3 puts the NUL into the set; a view built from the literal alone would
  // stop at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// IndexedLine(3, "x") gives "(3)x".
std::string IndexedLine(int index, std::string_view value) {
  return "(" + std::to_string(index) + ")" + std::string(value);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// Rewrites text with one value set and every other line copied unchanged; it always returns kSmOk.
int32_t SetOne(std::string& text, std::string_view section, std::string_view key, int index,
               std::string_view value) {
  std::vector<Line> lines = Split(text);
  std::vector<std::string> out;
  out.reserve(lines.size() + 4);
  for (const auto& l : lines) out.emplace_back(l.text);
  std::string value_line = index == kNoIndex ? std::string(value) : IndexedLine(index, value);

  size_t end = 0;
  size_t s = FindSection(lines, section, end);
  if (s == std::string::npos) {
    // A missing section is appended after a blank separator line, together with the key and its
    // value.
    out.emplace_back("");
    out.push_back("[" + std::string(section) + "]");
    out.push_back("<" + std::string(key) + ">");
    out.push_back(value_line);
    text = Join(out);
    return kSmOk;
  }
  size_t k = FindKey(lines, s + 1, end, key);
  if (k == std::string::npos) {
    // After the section's last non-empty line, so the blank line that
    // separates sections stays in front of the next one.
    // An empty line that is a key's value stays with its key.
    size_t at = end;
    while (at > s + 1 && lines[at - 1].text.empty() && lines[at - 2].kind != LineKind::kKey) --at;
    std::vector<std::string> add;
    if (lines[at - 1].kind == LineKind::kKey) add.emplace_back("");  // the value it lacked
    add.push_back("<" + std::string(key) + ">");
    add.push_back(value_line);
    out.insert(out.begin() + static_cast<long>(at), add.begin(), add.end());
    text = Join(out);
    return kSmOk;
  }
  if (index == kNoIndex) {
    // The line after the key is its value, whatever it looks like; readers
    // take it so.
    if (k + 1 < lines.size())
      out[k + 1] = value_line;
    else
      out.insert(out.begin() + static_cast<long>(k + 1), value_line);
    text = Join(out);
    return kSmOk;
  }
  // Indexed: replace the same index, else insert before the first larger
  // one, else after the last indexed line of the key.
  size_t last = k;
  // A plain value line right after the key counts as already placed, so a new indexed line is put
  // after it rather than between key and value.
  if (k + 1 < end && lines[k + 1].kind == LineKind::kOther) last = k + 1;
  size_t i = k + 1;
  // The scan ends at the next key or section, so indexed lines of another key are never touched.
  for (; i < end && lines[i].kind != LineKind::kKey && lines[i].kind != LineKind::kSection; ++i) {
    if (lines[i].kind != LineKind::kIndexed) continue;
    if (lines[i].index == index) {
      out[i] = value_line;
      text = Join(out);
      return kSmOk;
    }
    if (lines[i].index > index) break;
    last = i;
  }
  // Example with indexes 1 and 5 present: setting 3 breaks at 5 and inserts before it; setting 7
  // passes 5 and inserts after it as last + 1.
  size_t at = (i < end && lines[i].kind == LineKind::kIndexed) ? i : last + 1;
  out.insert(out.begin() + static_cast<long>(at), value_line);
  text = Join(out);
  return kSmOk;
}

}  // namespace

// Only the ASCII letters A to Z are folded; every other byte must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

int32_t ConfigGet(std::string_view text, std::string_view section, std::string_view key, int index,
                  std::string& value) {
  value.clear();
  std::vector<Line> lines = Split(text);
  size_t end = 0;
  size_t s = FindSection(lines, section, end);
  if (s == std::string::npos) return kCfgNotFound;
  size_t k = FindKey(lines, s + 1, end, key);
  if (k == std::string::npos) return kCfgNotFound;
  if (index == kNoIndex) {
    // A key that is the last line of its section has no value.
    if (k + 1 >= end) return kCfgNotFound;
    value.assign(lines[k + 1].text);
    return kSmOk;
  }
  // Indexed lines are searched only up to the next key; plain lines in between are skipped.
  for (size_t i = k + 1; i < end && lines[i].kind != LineKind::kKey; ++i) {
    if (lines[i].kind == LineKind::kIndexed && lines[i].index == index) {
      value.assign(lines[i].value);
      return kSmOk;
    }
  }
  return kCfgNotFound;
}

int32_t ConfigSet(std::string& text, std::string_view section, std::string_view key, int index,
                  std::string_view value) {
  // Any index below kNoIndex is rejected; kNoIndex and every non-negative index pass.
  if (!SafeName(section) || !SafeName(key) || !SafeValue(value) || index < kNoIndex)
    return kSmInvalidArgument;
  // Matches section names starting with "image" in any case; an existing mode value is left as it
  // is, and setting mode itself skips this step.
  if (section.size() >= 5 && EqualNoCase(section.substr(0, 5), "image") && !EqualNoCase(key, "mode")) {
    std::string mode;
    if (ConfigGet(text, section, "mode", kNoIndex, mode) != kSmOk) {
      int32_t rc = SetOne(text, section, "mode", kNoIndex, "save");
      if (rc != kSmOk) return rc;
    }
  }
  return SetOne(text, section, key, index, value);
}

std::string NormaliseLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view s = text.substr(pos, end - pos);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    out += s;
    // Each line gets exactly one LF, including a last line that had none: "a\r\nb" becomes
    // "a\nb\n", and empty text stays empty.
    out += '\n';
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

std::string WithCrLf(std::string_view text) {
  std::string lf = NormaliseLines(text);
  std::string out;
  out.reserve(lf.size() + lf.size() / 8);
  for (char c : lf) {
    // Every LF becomes CR LF; NormaliseLines has already stripped the old CRs, so none are
    // doubled.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

int32_t ReadConfigFile(const std::string& path, std::string& text) {
  text.clear();
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened and one larger than kMaxConfigSize both give kCfgNoLocalCopy with
  // text left empty.
  if (!in) return kCfgNoLocalCopy;
  std::string data;
  char chunk[8192];
  // The condition also admits the last partial chunk, where read fails but gcount is still above
  // 0.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    data.append(chunk, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxConfigSize) return kCfgNoLocalCopy;
  }
  text = std::move(data);
  return kSmOk;
}

int32_t WriteConfigFile(const std::string& path, std::string_view text) {
  // mkstemp replaces the Xs with a unique name in the same folder as path, so the final rename
  // stays within one file system.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return kCfgNoLocalCopy;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; any other error or a write of zero bytes stops the loop and
    // fails the whole write.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename makes it visible under path.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // close runs even after a failed write or fsync, so the descriptor is always released.
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return kCfgNoLocalCopy;
  }
  return kSmOk;
}

int32_t ConfigFileGet(const std::string& path, std::string_view section, std::string_view key, int index,
                      std::string& value) {
  value.clear();
  std::string text;
  int32_t rc = ReadConfigFile(path, text);
  if (rc != kSmOk) return rc;
  return ConfigGet(text, section, key, index, value);
}

// Reads, edits and rewrites the whole file; an invalid argument returns before the file is
// written.
int32_t ConfigFileSet(const std::string& path, std::string_view section, std::string_view key, int index,
                      std::string_view value) {
  std::string text;
  int32_t rc = ReadConfigFile(path, text);
  if (rc != kSmOk) return rc;
  rc = ConfigSet(text, section, key, index, value);
  if (rc != kSmOk) return rc;
  return WriteConfigFile(path, text);
}

}  // namespace devaccess::legacy
