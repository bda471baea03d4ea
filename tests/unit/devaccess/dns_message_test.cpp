/*
 * Tests the DNS wire-format helpers: BuildDnsQuery, ParseDnsReply, IsNumericHost and
 * ParseResolvConf. Reply and Record build server replies by hand from a real query. A reply copies
 * the question section, so the parser sees exactly what it asked for. Malformed or mismatched
 * replies return kNetTimedOut, as if no answer had come. A well-formed reply without an address
 * returns kNetNoAddress.
 */
#include "devaccess/dns_message.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "devaccess/net_status.h"

namespace devaccess {
namespace {

using Bytes = std::vector<uint8_t>;

// A reply to BuildDnsQuery(name, id): header, the question, then answers.
Bytes Reply(uint16_t id, const Bytes& question, uint16_t answers, const Bytes& records) {
  // The header has the id in big-endian order, response flags 0x8180, and one question. Only the
  // low byte of the answer count is set, so at most 255 answers can be built. The question is
  // copied from byte 12 of the query, just past its 12-byte header.
  Bytes r = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x81, 0x80, 0, 1, 0, static_cast<uint8_t>(answers),
             0, 0, 0, 0};
  r.insert(r.end(), question.begin() + 12, question.end());
  r.insert(r.end(), records.begin(), records.end());
  return r;
}

// Each record's name is the compression pointer 0xC00C, which points at the question name at
// offset 12. It has class 1, a TTL of 60, and a one-byte rdata length, so rdata must be under 256
// bytes.
Bytes Record(uint16_t type, const Bytes& rdata) {
  Bytes r = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60, 0,
             static_cast<uint8_t>(rdata.size())};
  r.insert(r.end(), rdata.begin(), rdata.end());
  return r;
}

TEST(DnsQuery, LabelFormAndFlags) {
  Bytes q;
  ASSERT_TRUE(BuildDnsQuery("cam.lan", 0x1234, kDnsTypeA, q));
  // Each label is prefixed with its length and the name ends with 0. The flags 0x0100 ask for
  // recursion, and type and class are both 1.
  EXPECT_EQ(q, (Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'c', 'a', 'm', 3, 'l', 'a', 'n', 0, 0, 1, 0, 1}));
  ASSERT_TRUE(BuildDnsQuery("a.", 1, kDnsTypeAaaa, q));
  EXPECT_EQ(Bytes(q.end() - 4, q.end()), (Bytes{0, 28, 0, 1}));
  // Empty names, empty labels and a leading dot are rejected, while a trailing dot such as "a." is
  // accepted. A 64-character label is also rejected.
  for (const char* bad : {"", "a..b", ".a"}) EXPECT_FALSE(BuildDnsQuery(bad, 1, kDnsTypeA, q)) << bad;
  EXPECT_FALSE(BuildDnsQuery(std::string(64, 'x') + ".lan", 1, kDnsTypeA, q));
}

// A CNAME record (type 5) comes before the A record, and the parser skips it to reach the address.
// AAAA answers are printed as eight four-digit groups with no shortening.
TEST(DnsReply, AcceptsTheFirstAddressAfterCnames) {
  Bytes q;
  ASSERT_TRUE(BuildDnsQuery("cam.lan", 7, kDnsTypeA, q));
  std::string text;
  Bytes records = Record(5, {3, 'w', 'w', 'w', 0xC0, 0x0C});
  Bytes a = Record(1, {127, 0, 0, 1});
  records.insert(records.end(), a.begin(), a.end());
  EXPECT_EQ(ParseDnsReply(Reply(7, q, 2, records).data(), Reply(7, q, 2, records).size(), 7, text), kNetOk);
  EXPECT_EQ(text, "127.0.0.1");

  Bytes q6;
  ASSERT_TRUE(BuildDnsQuery("cam.lan", 8, kDnsTypeAaaa, q6));
  Bytes r6 = Reply(8, q6, 1, Record(28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ParseDnsReply(r6.data(), r6.size(), 8, text), kNetOk);
  EXPECT_EQ(text, "2001:0db8:0000:0000:0000:0000:0000:0001");
}

TEST(DnsReply, RejectsWhatFailsTheChecks) {
  Bytes q;
  ASSERT_TRUE(BuildDnsQuery("cam.lan", 7, kDnsTypeA, q));
  Bytes good = Reply(7, q, 1, Record(1, {127, 0, 0, 1}));
  std::string text;
  // 14 bytes hold the header but not the whole question.
  EXPECT_EQ(ParseDnsReply(good.data(), 14, 7, text), kNetTimedOut) << "too short";
  EXPECT_EQ(ParseDnsReply(good.data(), good.size(), 8, text), kNetTimedOut) << "other id";
  Bytes none = Reply(7, q, 0, {});
  EXPECT_EQ(ParseDnsReply(none.data(), none.size(), 7, text), kNetTimedOut) << "no answers";
  Bytes two_questions = good;
  // Byte 5 is the low byte of the question count.
  two_questions[5] = 2;
  EXPECT_EQ(ParseDnsReply(two_questions.data(), two_questions.size(), 7, text), kNetTimedOut);
  // Every truncation from 15 bytes up to one byte short of the full reply is rejected.
  for (size_t cut = 15; cut < good.size(); ++cut)
    EXPECT_EQ(ParseDnsReply(good.data(), cut, 7, text), kNetTimedOut) << "cut at " << cut;
  // An answer that is only a CNAME is well formed, so it gives kNetNoAddress rather than
  // kNetTimedOut.
  Bytes only_cname = Reply(7, q, 1, Record(5, {0xC0, 0x0C}));
  EXPECT_EQ(ParseDnsReply(only_cname.data(), only_cname.size(), 7, text), kNetNoAddress);
}

// Four-part dotted IPv4 counts as numeric, as does "fe80::1:2:3". "::1", three-part and mixed
// texts do not.
TEST(DnsHost, NumericTextsAreNeverLookedUp) {
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3.4", true},        {"192.168.0.90", true}, {"1.2.3", false},     {"cam.lan", false},
      {"fe80::1:2:3", true},    {"::1", false},         {"1.2.3.4a", false},  {"localhost", false},
      {"1234567890123456789012345678901234567890", false},
  };
  for (const auto& [host, numeric] : cases) EXPECT_EQ(IsNumericHost(host), numeric) << host;
}

// Only IPv4 nameservers are kept, in file order and in network byte order, so "::1" is dropped.
// The domain comes from the first search entry or from a domain line. The second call shows that
// earlier results are replaced, not added to.
TEST(DnsHost, ResolvConf) {
  std::vector<uint32_t> servers;
  std::string domain;
  ParseResolvConf("# c\nsearch a.example b.example\nnameserver 127.0.0.53\nnameserver ::1\nnameserver 10.0.0.1\n",
                  servers, domain);
  EXPECT_EQ(servers, (std::vector<uint32_t>{inet_addr("127.0.0.53"), inet_addr("10.0.0.1")}));
  EXPECT_EQ(domain, "a.example");
  ParseResolvConf("domain home.lan\nsearch x\n", servers, domain);
  EXPECT_TRUE(servers.empty());
  EXPECT_EQ(domain, "home.lan");
}

}  // namespace
}  // namespace devaccess
