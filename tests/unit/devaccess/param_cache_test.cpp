/*
 * Exercises ParamCache, which parses a device's parameter reply in one of two grammars
 * (name='value' lines or name = value lines), answers lookups into a caller's fixed buffer, and
 * edits or inserts lines on update. It also covers UrlEncodeValue, PendingChanges and
 * IsSafeParamName, which build the request text for changes. Fill picks the grammar from the
 * reply, and later lookups and updates follow that grammar. The Look helper wraps every lookup
 * with guard bytes and a preset length, so each case checks both the result and that nothing
 * outside the buffer was written.
 */
#include "devaccess/param_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

// A quoted-grammar reply shared by the lookup tests; the system_info value holds its own
// apostrophe, so a value has to end at the quote before the line end rather than at the first
// quote after the name.
const char kQuoted[] =
    "capability_api_httpversion='0300a'\r\n"
    "firmwareversion='KM6020-ORNX-0213'\r\n"
    "network_ipaddress='127.0.0.1'\r\n"
    "network_pppoe_pass='secret'\r\n"
    "system_hostname='cam hostname'\r\n"
    "system_info='it's here'\r\n"
    "system_date='2024/01/01'\r\n";

struct LookupResult {
  int32_t status;
  std::string value;
  size_t length;
};

// Copies the buffer up to its first NUL, so value shows exactly what a C caller would read; length
// starts at 99 so a path that leaves it unset shows up in the case tables, where a miss expects 0.
LookupResult Look(const ParamCache& cache, const char* name, size_t size = 256) {
  std::string buffer(size + 8, '#');  // bytes past size must stay untouched
  size_t length = 99;
  int32_t rc = cache.Lookup(name, buffer.data(), size, length);
  // With size 5 this compares bytes 5 to 12: Lookup may use at most size bytes, terminator
  // included.
  EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << name;
  return {rc, std::string(buffer.c_str()), length};
}

// The first line of the mixed reply alone fits the quoted form, yet the spaced grammar is chosen,
// so detection is not made from the first line only.
TEST(ParamCache, GrammarIsDetectedFromTheWholeReply) {
  EXPECT_EQ(&DetectReplyGrammar(kQuoted), &kQuotedGrammar);
  EXPECT_EQ(&DetectReplyGrammar("a='1'\r\nb = 2\r\n"), &kSpacedGrammar);
  ParamCache cache;
  // A dotted reply in the spaced form sets the grammar's name separator to '.', and the lookup
  // returns the value without the spaces around '='.
  cache.Fill("capability.api = 1\r\nsystem.hostname = cam1\r\n");
  EXPECT_EQ(cache.Grammar().separator, '.');
  LookupResult r = Look(cache, "system.hostname");
  EXPECT_EQ(r.status, kSmOk);
  EXPECT_EQ(r.value, "cam1");
  EXPECT_EQ(r.length, 4u);
}

TEST(ParamCache, Lookups) {
  ParamCache cache;
  cache.Fill(kQuoted);
  // Size counts the terminating NUL: with size 13 the 12-byte value fits, with 12 only 11 bytes
  // are copied and kApiValueCut is returned; length reports the full value length, 12, whether cut
  // or not.
  const struct {
    const char* name;
    size_t size;
    int32_t status;
    const char* value;
    size_t length;
  } cases[] = {
      {"system_hostname", 256, kSmOk, "cam hostname", 12},
      {"system_hostname", 5, kApiValueCut, "cam ", 12},
      {"system_hostname", 13, kSmOk, "cam hostname", 12},
      {"system_hostname", 12, kApiValueCut, "cam hostnam", 12},
      {"system_info", 256, kSmOk, "it's here", 9},
      {"hostname", 256, kSmOk, "cam hostname", 12},  // no check of the byte before
      {"system_missing", 256, kApiNoParam, "", 0},
      {"_system", 256, kApiBadName, "", 0},
      {"system_", 256, kApiBadName, "", 0},
      {".system", 256, kApiBadName, "", 0},
      {"system.", 256, kApiBadName, "", 0},
      {"", 256, kApiBadName, "", 0},
  };
  // Names that begin or end with '_' or '.', and the empty name, give kApiBadName rather than
  // kApiNoParam; a miss sets length to 0.
  for (const auto& c : cases) {
    LookupResult r = Look(cache, c.name, c.size);
    EXPECT_EQ(r.status, c.status) << c.name << " size " << c.size;
    EXPECT_EQ(r.value, c.value) << c.name << " size " << c.size;
    EXPECT_EQ(r.length, c.length) << c.name << " size " << c.size;
  }
  // The name limit lies between 127 and 128 characters: 128 gives kApiNameTooLong, while 127 is
  // accepted and simply not found.
  EXPECT_EQ(Look(cache, std::string(128, 'n').c_str()).status, kApiNameTooLong);
  EXPECT_EQ(Look(cache, std::string(127, 'n').c_str()).status, kApiNoParam);
}

TEST(ParamCache, LengthsCountUtf16UnitsAndCutsKeepWholeCharacters) {
  ParamCache cache;
  // Three two-byte letters, then one character outside the BMP (two units).
  cache.Fill("name='\xC3\x84\xC3\x96\xC3\x9C\xF0\x9F\x98\x80'\r\nlast='end");
  // The value is 10 bytes (2+2+2+4) and 5 UTF-16 units (1+1+1+2), so length is 5 in every case. A
  // cut copies only whole characters that fit along with the NUL: size 11 holds all 10 bytes, size
  // 10 drops the four-byte character (6+4 leaves no room for the NUL), size 4 holds one letter
  // (2+1), and sizes 2 and 1 hold none.
  const struct {
    size_t size;
    int32_t status;
    const char* value;
  } cases[] = {
      {64, kSmOk, "\xC3\x84\xC3\x96\xC3\x9C\xF0\x9F\x98\x80"},
      {11, kSmOk, "\xC3\x84\xC3\x96\xC3\x9C\xF0\x9F\x98\x80"},
      {10, kApiValueCut, "\xC3\x84\xC3\x96\xC3\x9C"},
      {4, kApiValueCut, "\xC3\x84"},
      {2, kApiValueCut, ""},
      {1, kApiValueCut, ""},
  };
  for (const auto& c : cases) {
    LookupResult r = Look(cache, "name", c.size);
    EXPECT_EQ(r.status, c.status) << c.size;
    EXPECT_EQ(r.value, c.value) << c.size;
    EXPECT_EQ(r.length, 5u) << c.size;
  }
  // The last line has neither a line end nor a closing quote, and its value still ends at the end
  // of the text.
  LookupResult last = Look(cache, "last");
  EXPECT_EQ(last.value, "end");  // the final line may lack its line end
}

// An existing name has its value replaced in place. A new name is inserted at the start of the
// line where its longest prefix ending at a separator is found: network_pppoe_user goes before
// network_pppoe_pass, not before network_ipaddress. When no prefix matches, the line is appended,
// as other_thing is. Refused updates leave the text exactly as it was.
TEST(ParamCache, UpdatesEditTheCache) {
  const std::string base = "network_ipaddress='1'\r\nnetwork_pppoe_pass='p'\r\nsystem_hostname='a'\r\n";
  const struct {
    const char* name;
    const char* value;
    bool must_exist;
    int32_t status;
    std::string text;
  } cases[] = {
      {"system_hostname", "b c", true, kSmOk, "network_ipaddress='1'\r\nnetwork_pppoe_pass='p'\r\nsystem_hostname='b c'\r\n"},
      {"system_newthing", "v", false, kSmOk,
       "network_ipaddress='1'\r\nnetwork_pppoe_pass='p'\r\nsystem_newthing='v'\r\nsystem_hostname='a'\r\n"},
      {"network_pppoe_user", "u", false, kSmOk,
       "network_ipaddress='1'\r\nnetwork_pppoe_user='u'\r\nnetwork_pppoe_pass='p'\r\nsystem_hostname='a'\r\n"},
      {"other_thing", "", false, kSmOk, base + "other_thing=''\r\n"},
      {"system_newthing", "v", true, kApiNoParam, base},
      {"_bad", "v", false, kApiBadName, base},
  };
  for (const auto& c : cases) {
    // A fresh cache per case, so each update starts from base.
    ParamCache cache;
    cache.Fill(base);
    EXPECT_EQ(cache.Update(c.name, c.value, c.must_exist), c.status) << c.name;
    EXPECT_EQ(cache.Text(), c.text) << c.name;
    if (c.status == kSmOk) {
      // Every accepted update, the empty value included, reads back through Lookup.
      EXPECT_EQ(Look(cache, c.name).value, c.value) << c.name;
    }
  }
}

TEST(ParamCache, UpdateKeepsLinesWholeAndWorksInTheSpacedForm) {
  ParamCache cache;
  // When the last line has no line end, an appended line first gets one, so two lines are never
  // joined.
  cache.Fill("a_b='1'");  // no line end at all
  ASSERT_EQ(cache.Update("c", "2", false), kSmOk);
  EXPECT_EQ(cache.Text(), "a_b='1'\r\nc='2'\r\n");
  // A prefix found inside a line inserts before that line, never inside it.
  cache.Fill("x_value='system_'\r\n");
  ASSERT_EQ(cache.Update("system_new", "n", false), kSmOk);
  EXPECT_EQ(cache.Text(), "system_new='n'\r\nx_value='system_'\r\n");

  // In the spaced grammar the new line uses ' = ' and no quotes, and goes before system.hostname,
  // the first line with the system. prefix.
  cache.Fill("network.ip = 1\r\nsystem.hostname = cam1\r\n");
  ASSERT_EQ(cache.Update("system.location", "hall", false), kSmOk);
  EXPECT_EQ(cache.Text(), "network.ip = 1\r\nsystem.location = hall\r\nsystem.hostname = cam1\r\n");
}

TEST(ParamCache, SpacedDevicesAreReadAndWrittenWithUnderscoreNames) {
  ParamCache cache;
  cache.Fill("capability.api.httpversion = 0301a\r\nsystem.hostname = cam1\r\nodd_name = x\r\n");
  // A name not found as given is tried with its underscores turned into the grammar's separator,
  // so the underscore form reaches dotted entries.
  EXPECT_EQ(Look(cache, "capability_api_httpversion").value, "0301a");
  EXPECT_EQ(Look(cache, "system.hostname").value, "cam1");
  EXPECT_EQ(Look(cache, "odd_name").value, "x") << "a name found as given is taken as given";
  // Updates translate the same way: the value lands on the dotted line, and an inserted line is
  // written with dots.
  ASSERT_EQ(cache.Update("system_hostname", "cam2", true), kSmOk);
  EXPECT_EQ(Look(cache, "system.hostname").value, "cam2");
  ASSERT_EQ(cache.Update("system_location", "hall", false), kSmOk);
  EXPECT_EQ(cache.Text(), "capability.api.httpversion = 0301a\r\nsystem.location = hall\r\n"
                          "system.hostname = cam2\r\nodd_name = x\r\n");
}

// Letters, digits, '-', '.' and '_' pass unchanged, and other ASCII bytes become %xx in lower-case
// hex. Bytes with the top bit set are copied as they are, yet the byte after one is still judged
// on its own. A lone top-bit byte at the end is kept, and an embedded NUL becomes %00.
TEST(UrlEncode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcXYZ019-._", "abcXYZ019-._"},
      {"a b", "a%20b"},
      {"&=%?#+~/:", "%26%3d%25%3f%23%2b%7e%2f%3a"},
      {"x\r\ny", "x%0d%0ay"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // UTF-8 stays as it is
      {"\x83\x41\x83\x5C", "\x83\x41\x83\x5C"},                  // and so do double-byte pairs
      {"\x81&x=1", "\x81%26x%3d1"},  // a top-bit byte cannot smuggle an "&" through
      {"end\xC3", "end\xC3"},
      {std::string("nul\0x", 5), "nul%00x"},
  };
  for (const auto& [in, out] : cases) {
    std::string encoded;
    ASSERT_TRUE(UrlEncodeValue(in, encoded)) << in;
    EXPECT_EQ(encoded, out) << in;
  }
  std::string encoded;
  // Each space becomes three bytes: 682 spaces encode to 2046 bytes and are accepted, while 683
  // would give 2049 and are refused, leaving the output empty rather than partly filled.
  EXPECT_TRUE(UrlEncodeValue(std::string(682, ' '), encoded));
  EXPECT_EQ(encoded.size(), 2046u);
  EXPECT_FALSE(UrlEncodeValue(std::string(683, ' '), encoded));
  EXPECT_TRUE(encoded.empty());
}

// Each Add appends name=encoded value&. Adding a name again removes its earlier item and appends
// the new one, so system_hostname moves to the end, while system_host, a prefix of it, stays a
// separate item.
TEST(PendingChanges, OneItemPerNameLastValueWins) {
  PendingChanges pending;
  ASSERT_EQ(pending.Add("system_hostname", "a b"), kSmOk);
  ASSERT_EQ(pending.Add("system_host", "x"), kSmOk);
  ASSERT_EQ(pending.Add("network_ipaddress", "127.0.0.1"), kSmOk);
  ASSERT_EQ(pending.Add("system_hostname", "c&system_reset=1"), kSmOk);
  EXPECT_EQ(pending.Text(), "system_host=x&network_ipaddress=127.0.0.1&system_hostname=c%26system_reset%3d1&");
  // RemoveSent drops text that a request has carried; text that is not found leaves the pending
  // text unchanged.
  pending.RemoveSent("system_host=x&");
  EXPECT_EQ(pending.Text(), "network_ipaddress=127.0.0.1&system_hostname=c%26system_reset%3d1&");
  pending.RemoveSent("unrelated&");
  EXPECT_EQ(pending.Text(), "network_ipaddress=127.0.0.1&system_hostname=c%26system_reset%3d1&");
}

// Each item is 'pN=' plus 1000 bytes plus '&', 1004 bytes, so four make 4016. The room is 4095
// characters: 'q=' plus 76 bytes plus '&' fills it exactly, after which even the three-byte 'r=&'
// is refused. A failed Add leaves Text unchanged, and replacing p0 with a 2049-byte value is
// refused too.
TEST(PendingChanges, OverflowFailsWithoutTouchingTheText) {
  PendingChanges pending;
  const std::string value(1000, 'v');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pending.Add("p" + std::to_string(i), value), kSmOk);
  const std::string before(pending.Text());
  EXPECT_EQ(before.size(), 4u * 1004);
  EXPECT_EQ(pending.Add("p4", value), kApiCommandTooLong);
  EXPECT_EQ(pending.Text(), before);
  // Up to the last byte of room: 4095 characters.
  EXPECT_EQ(pending.Add("q", std::string(4095 - 4016 - 3, 'w')), kSmOk);
  EXPECT_EQ(pending.Text().size(), 4095u);
  EXPECT_EQ(pending.Add("r", ""), kApiCommandTooLong);
  EXPECT_EQ(pending.Add("p0", std::string(2049, 'v')), kApiCommandTooLong);
}

// Letters, digits, '_', '.' and '-' are accepted; the empty name and names holding '&', '=',
// space, '%', '?', '#' or a line end, all characters with meaning in a query string, are refused.
TEST(ParamNames, SafeForARequest) {
  for (const char* ok : {"system_hostname", "system.hostname", "a-b", "X9"}) EXPECT_TRUE(IsSafeParamName(ok)) << ok;
  for (const char* bad : {"", "a&b", "a=b", "a b", "a%62", "a?b", "a#b", "a\r\n"})
    EXPECT_FALSE(IsSafeParamName(bad)) << bad;
}

}  // namespace
}  // namespace devaccess
