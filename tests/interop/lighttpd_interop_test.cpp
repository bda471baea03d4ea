// The HTTP client against a server nobody here wrote: lighttpd with Digest
// and Basic authentication, on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>

#include "devaccess/http_transaction.h"
#include "devaccess/net_status.h"
#include "devaccess/server_manager.h"
#include "devaccess/sm_status.h"
#include "lighttpd_server.h"

namespace devaccess {
namespace {

// One lighttpd is shared by the whole suite; server_ stays null when lighttpd is missing or fails
// to start, and SetUp then skips or fails each test.
class LighttpdInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!interop::LighttpdServer::Available()) return;
    server_ = new interop::LighttpdServer();
    // The second password contains a colon and a quote, which the Digest response must carry
    // correctly.
    if (!server_->Start({{"root", "Circle Of Life"}, {"admin", "x:y\"z"}})) {
      delete server_;
      server_ = nullptr;
      return;
    }
    // Each folder's index.html names its folder, so a body shows which one answered.
    for (const char* dir : {"digest", "basic", "open"}) {
      std::ofstream(server_->WebFile(std::string(dir) + "/index.html")) << "hello from " << dir << "\n";
    }
    // 6 MiB plus 123 bytes from a generator seeded with 7, so the data is the same on every run; a
    // copy stays in memory for comparison.
    big_ = new std::string(6 * 1024 * 1024 + 123, '\0');
    std::mt19937 random(7);
    for (char& c : *big_) c = static_cast<char>(random());
    std::ofstream(server_->WebFile("digest/big.bin"), std::ios::binary) << *big_;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete big_;
    big_ = nullptr;
  }
  void SetUp() override {
    if (!interop::LighttpdServer::Available()) GTEST_SKIP() << "lighttpd is not installed";
    ASSERT_NE(server_, nullptr) << "lighttpd did not start";
    NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
  }

  HttpTarget Target(const char* path, const char* user, const char* password) {
    HttpTarget t;
    SetTargetHost(t, "127.0.0.1", server_->port());
    SetTargetText(t.path, path);
    SetTargetText(t.user, user);
    SetTargetText(t.password, password);
    return t;
  }

  // Reads the body only when the transaction succeeded, allowing 10000 ms; on failure the body is
  // left untouched.
  int32_t Fetch(const HttpTarget& target, std::string& body) {
    HttpResult result;
    int32_t rc = RunHttpTransaction(*service_, target, 10000, result);
    if (rc == kNetOk) rc = ReadBodyGrowable(*service_, result.connection, body);
    return rc;
  }

  static interop::LighttpdServer* server_;
  static std::string* big_;
  std::unique_ptr<NetService> service_;
};

interop::LighttpdServer* LighttpdInterop::server_ = nullptr;
std::string* LighttpdInterop::big_ = nullptr;

TEST_F(LighttpdInterop, DigestWithTheRightPassword) {
  std::string body;
  ASSERT_EQ(Fetch(Target("/digest/index.html", "root", "Circle Of Life"), body), kNetOk) << server_->ErrorLog();
  EXPECT_EQ(body, "hello from digest\n");
  auto lines = server_->AccessLines("/digest/index.html");
  ASSERT_EQ(lines.size(), 2u) << "a challenge, then one resend";
  EXPECT_NE(lines[0].find(" 401 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" 200 "), std::string::npos) << lines[1];
}

TEST_F(LighttpdInterop, DigestWithAWrongPasswordFailsAfterExactlyOneResend) {
  // A fresh file, so its access-log lines come only from this test.
  std::ofstream(server_->WebFile("digest/wrong.html")) << "secret\n";
  std::string body;
  EXPECT_EQ(Fetch(Target("/digest/wrong.html", "root", "wrong"), body), kHttpAuthFailed);
  auto lines = server_->AccessLines("/digest/wrong.html");
  ASSERT_EQ(lines.size(), 2u);
  // Both lines must be 401: the challenge, then a single resend with the wrong password and no
  // further tries.
  for (const auto& line : lines) EXPECT_NE(line.find(" 401 "), std::string::npos) << line;
}

TEST_F(LighttpdInterop, DigestWithQuotesAndColonsInThePassword) {
  std::string body;
  EXPECT_EQ(Fetch(Target("/digest/index.html", "admin", "x:y\"z"), body), kNetOk) << server_->ErrorLog();
}

TEST_F(LighttpdInterop, BasicRightAndWrong) {
  std::string body;
  ASSERT_EQ(Fetch(Target("/basic/index.html", "root", "Circle Of Life"), body), kNetOk);
  EXPECT_EQ(body, "hello from basic\n");
  std::ofstream(server_->WebFile("basic/wrong.html")) << "secret\n";
  EXPECT_EQ(Fetch(Target("/basic/wrong.html", "root", "nope"), body), kHttpAuthFailed);
  EXPECT_EQ(server_->AccessLines("/basic/wrong.html").size(), 1u) << "a Basic challenge is not answered again";
  // The open folder needs no credentials, so a missing file must give not-found rather than an
  // authentication error.
  EXPECT_EQ(Fetch(Target("/open/missing.html", "", ""), body), kHttpNotFound);
}

TEST_F(LighttpdInterop, LargeBodyArrivesWhole) {
  std::string body;
  ASSERT_EQ(Fetch(Target("/digest/big.bin", "root", "Circle Of Life"), body), kNetOk);
  // Comparing with == keeps a 6 MiB diff out of the failure output; the message shows sizes
  // instead.
  EXPECT_TRUE(body == *big_) << "got " << body.size() << " of " << big_->size() << " bytes";

  // A second fetch reads into a fixed buffer instead of a growable string; the received count must
  // match both content_length and the file.
  HttpResult result;
  ASSERT_EQ(RunHttpTransaction(*service_, Target("/digest/big.bin", "root", "Circle Of Life"), 10000, result), kNetOk);
  EXPECT_EQ(result.content_length, big_->size());
  std::string buffer(big_->size() + 1, '\0');
  size_t received = 0;
  EXPECT_EQ(ReadBodyToBuffer(*service_, result.connection, buffer.data(), buffer.size() + 1, received), kNetOk);
  EXPECT_EQ(received, big_->size());
  EXPECT_TRUE(buffer.compare(0, received, *big_) == 0);
}

// Same Digest fetch through the handle-based command layer: the handle is built on this test's
// network service, then requests go out by ServerInfo.
TEST_F(LighttpdInterop, ThroughTheCommandLayer) {
  ServerManager_VersionInfo version{};
  ServerManager_GetVersionInfo(&version);
  ServerManagerHandle library = nullptr;
  ASSERT_EQ(ServerManager_Initial(&library, service_.get(), 4, 0, &version), kSmOk);
  ServerInfo info{};
  std::snprintf(info.host, sizeof info.host, "127.0.0.1");
  std::snprintf(info.password, sizeof info.password, "Circle Of Life");
  info.http_port = server_->port();
  info.timeout_ms = 10000;
  char buffer[256];
  // length is set to the buffer's size before each call.
  int32_t length = sizeof buffer;
  EXPECT_EQ(ServerManager_SendHttpRequestByInfo(library, &info, "/digest/index.html", 0, buffer, &length, 0), kSmOk);
  // STREQ also requires the text to be NUL-terminated within the buffer.
  EXPECT_STREQ(buffer, "hello from digest\n");
  std::snprintf(info.password, sizeof info.password, "wrong");
  length = sizeof buffer;
  // The same request with the wrong password must map to the command layer's authentication
  // failure.
  EXPECT_EQ(ServerManager_SendHttpRequestByInfo(library, &info, "/digest/index.html", 0, buffer, &length, 0),
            kSmAuthFailed);
  EXPECT_EQ(ServerManager_Release(&library), kSmOk);
}

}  // namespace
}  // namespace devaccess
