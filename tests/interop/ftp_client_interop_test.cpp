// The upgrade engine's FtpClient against vsftpd: on loopback, and across the
// lab's LAN when the lab suite runs it (see vsftpd_server.h).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "upgrade/ftp_client.h"
#include "upgrade/upgrade_status.h"
#include "vsftpd_server.h"

namespace {

using upgrade::FtpClient;
using upgrade::FtpCommand;
using upgrade::FtpMode;
using upgrade::RunFtp;

// Reads raw bytes; a missing file yields an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own vsftpd, network service and FtpClient, whose second constructor argument
// is the time-out in milliseconds, as the 300 ms stall test relies on.
class FtpClientInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::VsftpdServer::Available()) GTEST_SKIP() << "vsftpd not installed (scripts/setup)";
    ASSERT_TRUE(server_.Start());
    devaccess::NetServiceOptions options;
    // The server is always reached by a literal address, so no system resolver settings are
    // needed.
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), 0);
    client_ = std::make_unique<FtpClient>(*service_, 5000);
  }
  // The client holds a reference to the network service, so it is released before service_ and
  // server_ are destroyed.
  void TearDown() override { client_.reset(); }

  // Each helper hands an asynchronous client call to RunFtp, which supplies the completion
  // callback and returns the final status; 0 means success.
  int32_t Login(const std::string& user, const std::string& password = "") {
    upgrade::FtpLogin login{server_.host(), server_.port(), user, password};
    return RunFtp([&](FtpClient::Done done) { return client_->Login(login, std::move(done)); });
  }
  int32_t Command(FtpCommand command, const std::string& argument = "") {
    return RunFtp([&](FtpClient::Done done) { return client_->Command(command, argument, std::move(done)); });
  }
  // The progress callback keeps only the latest sent count and ignores the total; last_sent may be
  // null.
  int32_t Store(const std::string& path, FtpMode mode, uint64_t* last_sent = nullptr) {
    return RunFtp([&](FtpClient::Done done) {
      return client_->Store(
          path, mode, [last_sent](uint64_t sent, uint64_t) { if (last_sent) *last_sent = sent; }, std::move(done));
    });
  }
  // Writes the file into the scratch folder, outside the FTP root; the tests then find the upload
  // in the root under the same name.
  std::string Local(const std::string& name, const std::string& content) {
    std::string path = server_.Scratch(name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  interop::VsftpdServer server_;
  std::unique_ptr<devaccess::NetService> service_;
  std::unique_ptr<FtpClient> client_;
};

// Deterministic bytes that vary from position to position: byte i is the low 8 bits of
// (i*7919)>>3, e.g. i=1 gives 989, stored as 221.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  return data;
}

TEST_F(FtpClientInterop, PassiveAndActiveStoreAreByteExact) {
  ASSERT_EQ(Login(""), 0);  // "USER anonymous"
  // 700 KiB plus 3 bytes, so the size is not a multiple of 1024.
  const std::string big = Pattern(700 * 1024 + 3);
  uint64_t sent = 0;
  ASSERT_EQ(Store(Local("flash.bin", big), FtpMode::kPassive, &sent), 0);
  // The last progress report must equal the whole file size.
  EXPECT_EQ(sent, big.size());
  EXPECT_TRUE(ReadAll(server_.RootFile("flash.bin")) == big);
  const std::string other = Pattern(65536 * 2);
  ASSERT_EQ(Store(Local("flash.pkg", other), FtpMode::kActive, &sent), 0);
  // 226 is the reply that closes the data connection after a completed transfer.
  EXPECT_EQ(client_->last_reply().code, 226);
  EXPECT_TRUE(ReadAll(server_.RootFile("flash.pkg")) == other);
}

TEST_F(FtpClientInterop, FoldersListDeleteAndRemove) {
  ASSERT_EQ(Login(""), 0);
  // After CWD the upload lands in the server's root/www folder.
  ASSERT_EQ(Command(FtpCommand::kMkd, "www"), 0);
  ASSERT_EQ(Command(FtpCommand::kCwd, "www"), 0);
  ASSERT_EQ(Store(Local("index.html", "<html/>"), FtpMode::kPassive), 0);
  ASSERT_EQ(Command(FtpCommand::kCwd, ".."), 0);
  EXPECT_EQ(ReadAll(server_.RootFile("www/index.html")), "<html/>");
  // The listing must name the uploaded file in both passive and active mode.
  for (FtpMode mode : {FtpMode::kPassive, FtpMode::kActive}) {
    std::string listing;
    ASSERT_EQ(RunFtp([&](FtpClient::Done done) { return client_->List("www", mode, &listing, std::move(done)); }), 0);
    EXPECT_NE(listing.find("index.html"), std::string::npos) << listing;
  }
  EXPECT_EQ(Command(FtpCommand::kRmd, "www"), upgrade::kFtpNegativeReply);  // not empty yet
  EXPECT_EQ(client_->last_reply().code, 550);
  // Deleting the file empties the folder, so the second RMD succeeds; a NOOP then confirms the
  // control connection is still usable.
  ASSERT_EQ(Command(FtpCommand::kDele, "www/index.html"), 0);
  ASSERT_EQ(Command(FtpCommand::kRmd, "www"), 0);
  EXPECT_FALSE(std::filesystem::exists(server_.RootFile("www")));
  EXPECT_EQ(Command(FtpCommand::kNoop), 0);
}

// This vsftpd refuses every user but anonymous, so the status is the generic negative reply and
// 530 is found only in last_reply.
TEST_F(FtpClientInterop, RefusedLoginCarriesTheReplyNumber) {
  EXPECT_EQ(Login("root", "wrong"), upgrade::kFtpNegativeReply);
  EXPECT_EQ(client_->last_reply().code, 530);
}

TEST_F(FtpClientInterop, StalledServerTimesOut) {
  // Replaces the fixture's client with one that waits 300 ms; the server is paused with SIGSTOP,
  // so it never sends its greeting and Login must time out.
  client_ = std::make_unique<FtpClient>(*service_, 300);
  server_.Pause();
  EXPECT_EQ(Login(""), devaccess::kNetTimedOut);
  server_.Resume();
}

}  // namespace
