// NetClient's FTP side against vsftpd, and its HTTP side against lighttpd.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "devaccess/legacy/legacy_status.h"
#include "devaccess/legacy/net_client.h"
#include "lighttpd_server.h"
#include "vsftpd_server.h"

using namespace devaccess;
using namespace devaccess::legacy;

namespace {

// Reads raw bytes; a missing file yields an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own vsftpd and a target that logs in as anonymous with a 5000 ms time-out;
// the server is set not to ask anonymous for a password.
class VsftpdInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::VsftpdServer::Available()) GTEST_SKIP() << "vsftpd not installed (scripts/setup)";
    ASSERT_TRUE(server_.Start());
    target_.host = "127.0.0.1";
    target_.ftp_port = server_.port();
    target_.user = "anonymous";
    target_.password = "snav";
    target_.timeout_ms = 5000;
  }
  interop::VsftpdServer server_;
  NetTarget target_;
  NetClient client_;
};

TEST_F(VsftpdInterop, LoginAccepted) { EXPECT_EQ(client_.FtpLogin(target_), kSmOk); }

// Only anonymous is accepted, so root fails at login; FtpGet also fails there and must not create
// the local file.
TEST_F(VsftpdInterop, RefusedLoginIsAuthenticationFailure) {
  target_.user = "root";
  target_.password = "wrong";
  EXPECT_EQ(client_.FtpLogin(target_), kNcLoginFailed);
  EXPECT_EQ(client_.FtpGet(target_, "config.ini", server_.Scratch("x").string()), kNcLoginFailed);
  EXPECT_FALSE(std::filesystem::exists(server_.Scratch("x")));
}

TEST_F(VsftpdInterop, PutAndGetAreByteExact) {
  std::string data;
  std::mt19937 rng(7);
  // 70000 seeded random bytes followed by CR LF text lines, so a transfer that altered line
  // endings or cut binary data fails the comparison.
  for (int i = 0; i < 70000; ++i) data += static_cast<char>(rng() & 0xFF);
  data += "\r\n[SYSTEM]\r\n<host name>\r\ncam\r\n";
  const auto local = server_.Scratch("out.bin");
  std::ofstream(local, std::ios::binary) << data;
  // Uploads to config.ini in the server root, checks it there, then downloads it back into a
  // different local file.
  ASSERT_EQ(client_.FtpPut(target_, local.string(), "config.ini"), kSmOk);
  EXPECT_EQ(ReadAll(server_.RootFile("config.ini")), data);
  const auto back = server_.Scratch("back.bin");
  ASSERT_EQ(client_.FtpGet(target_, "config.ini", back.string()), kSmOk);
  EXPECT_EQ(ReadAll(back), data);
}

TEST_F(VsftpdInterop, MissingRemoteFileLeavesLocalCopyAlone) {
  const auto local = server_.Scratch("keep.ini");
  std::ofstream(local) << "old";
  EXPECT_NE(client_.FtpGet(target_, "absent.ini", local.string()), kSmOk);
  EXPECT_EQ(ReadAll(local), "old");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(local.parent_path())) files += e.is_regular_file();
  // The scratch folder must hold exactly these two regular files afterwards.
  EXPECT_EQ(files, 2);  // vsftpd.conf and keep.ini: no temporary left
}

TEST_F(VsftpdInterop, SilentServerTimesOut) {
  // With the server paused the banner never comes, so both login and get must report a time-out
  // after 1000 ms.
  target_.timeout_ms = 1000;
  server_.Pause();
  EXPECT_EQ(client_.FtpLogin(target_), kNcTimeout);
  EXPECT_EQ(client_.FtpGet(target_, "config.ini", server_.Scratch("t").string()), kNcTimeout);
  server_.Resume();
}

// A remote name that climbs with ".." or contains a slash, and a host with a path or user part,
// are all rejected as invalid arguments.
TEST_F(VsftpdInterop, UnsafeNamesRefused) {
  EXPECT_EQ(client_.FtpGet(target_, "../etc/passwd", server_.Scratch("p").string()), kSmInvalidArgument);
  EXPECT_EQ(client_.FtpPut(target_, server_.Scratch("p").string(), "a/b"), kSmInvalidArgument);
  target_.host = "127.0.0.1/x";
  EXPECT_EQ(client_.FtpLogin(target_), kSmInvalidArgument);
  target_.host = "user@127.0.0.1";
  EXPECT_EQ(client_.FtpLogin(target_), kSmInvalidArgument);
}

// Uses its own lighttpd, with no fixture; with no CGI module loaded, configfile.cgi is served as a
// static file.
TEST(NetClientHttp, StatusCodesAgainstLighttpd) {
  if (!interop::LighttpdServer::Available()) GTEST_SKIP() << "lighttpd not installed";
  interop::LighttpdServer server;
  ASSERT_TRUE(server.Start({{"root", "pass"}}));
  std::ofstream(server.WebFile("basic/configfile.cgi")) << "[SYSTEM]\n<host name>\ncam\n";
  std::ofstream(server.WebFile("digest/page.html")) << std::string(30000, 'a');
  NetTarget t;
  t.host = "127.0.0.1";
  t.http_port = server.port();
  t.user = "root";
  t.password = "pass";
  t.timeout_ms = 5000;
  NetClient client;
  std::string body;
  // 20479 is the largest body kept; this body is shorter and arrives whole.
  EXPECT_EQ(client.HttpRequest(t, "/basic/configfile.cgi", false, "", 20479, body), kSmOk);
  EXPECT_EQ(body, "[SYSTEM]\n<host name>\ncam\n");
  bool cut = false;
  // The 30000-byte page is cut to the 20479-byte limit, and the call still succeeds while setting
  // cut.
  EXPECT_EQ(client.HttpRequest(t, "/digest/page.html", false, "", 20479, body, &cut), kSmOk);
  EXPECT_EQ(body.size(), 20479u);
  EXPECT_TRUE(cut);
  EXPECT_EQ(client.HttpRequest(t, "/open/none.html", false, "", 100, body), kNcNotFound);
  t.password = "bad";
  // A wrong Basic password gives a login failure and leaves body empty.
  EXPECT_EQ(client.HttpRequest(t, "/basic/configfile.cgi", false, "", 100, body), kNcLoginFailed);
  EXPECT_TRUE(body.empty());
  // A path with a space and a full URL are rejected as invalid arguments.
  EXPECT_EQ(client.HttpRequest(t, "/a b", false, "", 100, body), kSmInvalidArgument);
  EXPECT_EQ(client.HttpRequest(t, "http://x/", false, "", 100, body), kSmInvalidArgument);
}

TEST(NetClientHttp, RefusedPortIsOtherStatus) {
  NetTarget t;
  t.host = "127.0.0.1";
  // The port was free when picked, so nothing listens there and the connection is refused; the
  // client reports that as the other-status code, not as a time-out.
  t.http_port = testing_support::FreeLoopbackPort();
  t.timeout_ms = 2000;
  NetClient client;
  std::string body;
  EXPECT_EQ(client.HttpRequest(t, "/", false, "", 100, body), kNcOtherStatus);
}

}  // namespace
