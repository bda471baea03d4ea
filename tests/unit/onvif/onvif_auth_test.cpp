/*
 * Checks the credential helpers used for ONVIF calls. On the WS-Security side these are the
 * UsernameToken password digest, the header carrying it and its Created timestamp. On the HTTP
 * side they are Digest challenge parsing, the choice of the strongest challenge and building the
 * Authorization answer. Fixed nonces and times make each expected output repeatable, and only the
 * nonce test draws real random bytes.
 */
#include "devaccess/onvif/onvif_auth.h"

#include <gtest/gtest.h>

namespace devaccess::onvif {
namespace {

TEST(UsernameToken, PasswordDigestOfAKnownVector) {
  // Computed independently:
  //   base64(hashlib.sha1(bytes(range(16)) + b"2026-12-14T16:30:00Z" + b"Pass-221").digest())
  std::string nonce;
  // The nonce is the bytes 0 through 15, a zero byte among them, so the digest must be computed
  // over raw bytes rather than a C string.
  for (int i = 0; i < 16; ++i) nonce += static_cast<char>(i);
  EXPECT_EQ(PasswordDigest(nonce, "2026-12-14T16:30:00Z", "Pass-221"), "jhdRioZNKN0obrCbMemWLCthEvf=");
  // 16 bytes make five full 3-byte groups and one leftover byte, so the encoding is 24 characters
  // ending in two '='.
  EXPECT_EQ(Base64Encode(nonce), "AAECAwQFBgcICQoLDA0ODw==");
}

TEST(UsernameToken, HeaderCarriesDigestNonceAndCreated) {
  std::string nonce(16, '\x01');
  // The '<' in the user name must come out escaped, and the password may appear only inside the
  // digest.
  std::string h = UsernameTokenHeader("ad<min", "pw", nonce, "2026-12-14T16:30:00Z");
  EXPECT_NE(h.find("<wsse:Username>ad&lt;min</wsse:Username>"), std::string::npos) << h;
  EXPECT_NE(h.find("#PasswordDigest\">" + PasswordDigest(nonce, "2026-12-14T16:30:00Z", "pw") + "<"),
            std::string::npos) << h;
  EXPECT_NE(h.find(">" + Base64Encode(nonce) + "</wsse:Nonce>"), std::string::npos) << h;
  EXPECT_NE(h.find("<wsu:Created>2026-12-14T16:30:00Z</wsu:Created>"), std::string::npos) << h;
  // Searching for "pw<" catches the password written out as element text.
  EXPECT_EQ(h.find("pw<"), std::string::npos) << "the password itself never goes out";
}

TEST(UsernameToken, CreatedIsUtc) {
  EXPECT_EQ(FormatCreated(0), "1970-01-01T00:00:00Z");
  // FormatCreated takes seconds since the Unix epoch and writes them as UTC with a trailing Z, the
  // same text the client tests compare Created against.
  EXPECT_EQ(FormatCreated(1797265262), "2026-12-14T16:21:02Z");
}

TEST(UsernameToken, NoncesDiffer) {
  // Two draws of 16 bytes are expected to differ; an equal pair would take a random collision.
  std::string a = RandomBytes(16), b = RandomBytes(16);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

// RFC 7616, section 3.9.1: the same request answered with MD5 and with SHA-256.
TEST(HttpDigest, Rfc7616Examples) {
  const std::vector<std::string> challenges = {
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""};
  // Both challenges share realm, nonce and opaque and differ only in algorithm, so the two
  // expected responses differ only by the hash used.
  std::vector<DigestChallenge> found = ParseDigestChallenges(challenges);
  ASSERT_EQ(found.size(), 2u);
  struct Case {
    size_t index;
    const char* response;
    const char* algorithm;
  } cases[] = {{0, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", "SHA-256"},
               {1, "8ca523f5e9506fed4657c9700eebdbec", "MD5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    // The challenges offer "auth, auth-int". qop_auth records that plain auth is among them, and
    // the answer then uses qop=auth.
    EXPECT_TRUE(found[c.index].qop_auth);
    std::string a = DigestAuthorization(found[c.index], "Mufasa", "Circle of Life", "GET",
                                        "/dir/index.html",
                                        "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "00000001");
    EXPECT_NE(a.find(std::string("response=\"") + c.response + "\""), std::string::npos) << a;
    // The trailing comma checks that algorithm is followed by further fields rather than ending
    // the header.
    EXPECT_NE(a.find(std::string("algorithm=") + c.algorithm + ","), std::string::npos) << a;
    EXPECT_NE(a.find("qop=auth, nc=00000001"), std::string::npos) << a;
    EXPECT_NE(a.find("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""), std::string::npos) << a;
  }
}

TEST(HttpDigest, ChoosingAmongChallenges) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    size_t count;
    bool strongest_sha256;
  } cases[] = {
      {"md5 first, sha-256 chosen",
       {"Digest realm=\"r\", nonce=\"1\", algorithm=MD5", "Digest realm=\"r\", nonce=\"2\", algorithm=SHA-256"},
       2, true},
      {"no algorithm means MD5", {"Digest realm=\"r\", nonce=\"1\""}, 1, false},
      {"basic and unknown algorithms left out",
       {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"1\", algorithm=SHA-512-256"}, 0, false},
      {"a challenge without nonce is none", {"Digest realm=\"r\""}, 0, false},
      {"scheme in any case", {"digest realm=r, nonce=abc, algorithm=sha-256"}, 1, true},
  };
  // Basic challenges and algorithms other than MD5 and SHA-256 are dropped, as is a Digest
  // challenge without a nonce. The scheme matches in any case, and unquoted values are read.
  // StrongestChallenge is empty only when nothing was kept, and it prefers SHA-256 wherever that
  // challenge appears in the list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DigestChallenge> found = ParseDigestChallenges(c.values);
    EXPECT_EQ(found.size(), c.count);
    auto best = StrongestChallenge(found);
    ASSERT_EQ(best.has_value(), c.count > 0);
    if (best) {
      EXPECT_EQ(best->algorithm == DigestAlgorithm::kSha256, c.strongest_sha256);
    }
  }
}

TEST(HttpDigest, WithoutQopTheOlderResponse) {
  // hashlib: md5(f"{md5('u:r:p')}:n:{md5('POST:/onvif/device_service')}")
  DigestChallenge c;
  c.realm = "r";
  c.nonce = "n";
  // Although cnonce and nc are passed, without qop the response covers only the two hashes and the
  // nonce, and neither qop nor cnonce may appear in the header.
  std::string a = DigestAuthorization(c, "u", "p", "POST", "/onvif/device_service", "cn", "00000001");
  EXPECT_NE(a.find("response=\"aade5d2d63dbc6174670121d8af38b17\""), std::string::npos) << a;
  EXPECT_EQ(a.find("qop="), std::string::npos) << a;
  EXPECT_EQ(a.find("cnonce="), std::string::npos) << a;
}

}  // namespace
}  // namespace devaccess::onvif
