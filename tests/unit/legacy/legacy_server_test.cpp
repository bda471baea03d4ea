// The legacy implementation through the public ServerManager_ operations,
// against a fake legacy device on loopback (HTTP only; FTP has its own
// interop test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "devaccess/legacy/legacy_status.h"
#include "devaccess/net_service.h"
#include "devaccess/server_manager.h"
#include "devaccess/sm_status.h"
#include "support/loopback_server.h"

using namespace devaccess;
using testing_support::LoopbackServer;

namespace {

// Configuration text in the layout the legacy device returns: a bracketed section, then
// alternating <key> and value lines, each ending in CRLF. Its software version CV2100-X-1.05 is
// the model and kind-4 server checked in OpensFromConfigfileAndMapsNames. The 2121 local FTP port
// is what UpdateWithoutFtpDropsTheLocalCopy relies on having no listener.
const char kClass2Config[] =
    "[SYSTEM]\r\n<host name>\r\ncam2\r\n<software version>\r\nCV2100-X-1.05\r\n<user password>\r\n(0)pass\r\n"
    "\r\n[NETWORK]\r\n<host ip>\r\n192.168.0.30\r\n<ntp enabled>\r\nYES\r\n<local ftp port>\r\n2121\r\n";

// Wraps a body in a minimal HTTP/1.0 200 reply with no headers, so the body starts right after the
// blank line.
std::string Ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// pages: path -> reply (whole HTTP reply); anything else 404.
class FakeLegacyDevice {
 public:
  std::map<std::string, std::string> pages;
  // The target is the text between the first and second space of the request line. Query strings
  // such as "getparam_cache.cgi?" must therefore match a key in pages exactly.
  LoopbackServer server{[this](int fd, const std::string& request, int) {
    size_t sp = request.find(' ');
    std::string target = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    auto it = pages.find(target);
    LoopbackServer::Send(fd, it == pages.end() ? "HTTP/1.0 404 Not Found\r\n\r\n" : it->second);
  }};
  // Each recorded request is cut before " HTTP/", keeping method and target, e.g. "GET
  // /setup/parafile.html", in the order the device received them.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.substr(0, r.find(" HTTP/")));
    return out;
  }
};

class LegacyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh cache directory per test, exported as XDG_CACHE_HOME, keeps Data.xml and local
    // copies from one test out of the next; TearDown deletes it.
    char tmpl[] = "/tmp/snav-legacy-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    cache_ = tmpl;
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
    ServerManager_VersionInfo version{};
    ASSERT_EQ(ServerManager_GetVersionInfo(&version), kSmOk);
    ASSERT_EQ(ServerManager_Initial(&library_, service_.get(), 16, 0, &version), kSmOk);
    std::strcpy(info_.host, "127.0.0.1");
    std::strcpy(info_.password, "pass");
    info_.http_port = device_.server.port();
    // Nothing listens on this port, so an FTP connection to the address given here fails at once.
    info_.ftp_port = ClosedPort();
    info_.timeout_ms = 5000;
    // SetUp ends with a server already configured from info_; tests that delete the server call
    // Recreate to get a new one.
    Recreate();
  }
  void Recreate() {
    ASSERT_EQ(ServerManager_CreateServer(library_, &server_), kSmOk);
    ASSERT_EQ(ServerManager_SetServerInfo(server_, &info_), kSmOk);
  }
  void TearDown() override {
    EXPECT_EQ(ServerManager_Release(&library_), kSmOk);
    // Deleting the servers removed every local copy.
    size_t left = 0;
    // Counts regular files left after Release other than Data.xml, the model cache the server test
    // expects to find. Any other file is a local copy that outlived its server.
    for (const auto& e : std::filesystem::recursive_directory_iterator(cache_))
      left += e.is_regular_file() && e.path().filename() != "Data.xml";
    EXPECT_EQ(left, 0u);
    std::filesystem::remove_all(cache_);
    ::unsetenv("XDG_CACHE_HOME");
  }
  // Starts a loopback server only to learn a port number, and returns it after that server is
  // destroyed, so connecting to it fails.
  static uint16_t ClosedPort() {
    LoopbackServer gone(LoopbackServer::Reply(""));
    return gone.port();
  }
  int32_t Open() { return ServerManager_OpenServer(server_, model_, sizeof model_); }
  // value starts as "junk" so a call that leaves the buffer untouched would show. The tests expect
  // "" on failure, so the library must clear it. rc, when given, receives the call's status.
  std::string Get(const char* name, int32_t* rc = nullptr) {
    char value[256] = "junk";
    int32_t len = sizeof value;
    int32_t status = ServerManager_GetParamValue(server_, name, value, &len);
    if (rc != nullptr) *rc = status;
    return value;
  }

  std::string cache_;
  ServerInfo info_{};
  FakeLegacyDevice device_;
  std::unique_ptr<NetService> service_;
  ServerManagerHandle library_ = nullptr;
  ServerHandle server_ = nullptr;
  char model_[64] = {};
};

TEST_F(LegacyServerTest, OpensFromConfigfileAndMapsNames) {
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(kClass2Config);
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_STREQ(model_, "CV2100-X-1.05");
  int32_t kind = 0, api = 1;
  ASSERT_EQ(ServerManager_GetServerKind(server_, &kind), kSmOk);
  EXPECT_EQ(kind, 4);
  ASSERT_EQ(ServerManager_IsHttpApiServer(server_, &api), kSmOk);
  EXPECT_EQ(api, 0);
  EXPECT_EQ(Get("System_HostName"), "cam2");
  EXPECT_EQ(Get("network_ipaddress"), "192.168.0.30");
  // The class-2 file holds "ntp enabled" = YES, and reading system_updateinterval converts YES to
  // 3600.
  EXPECT_EQ(Get("system_updateinterval"), "3600");
  EXPECT_EQ(Get("security_user_i0_pass"), "pass");
  int32_t rc = 0;
  // A name this model's class has no place for gives kSmNoSuchParam. A name outside the accepted
  // list is refused earlier, with kSmNameNotAccepted.
  EXPECT_EQ(Get("network_pppoe_user", &rc), "");
  EXPECT_EQ(rc, kSmNoSuchParam);
  EXPECT_EQ(Get("capability_api_httpversion", &rc), "");
  EXPECT_EQ(rc, kSmNameNotAccepted);
  // A short buffer gets the beginning and the length returned.
  char small[4];
  int32_t len = sizeof small;
  ASSERT_EQ(ServerManager_GetParamValue(server_, "network_ipaddress", small, &len), kSmOk);
  EXPECT_STREQ(small, "192");
  EXPECT_EQ(len, 3);
  // Writes go to the local copy.
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "renamed", 1), kSmOk);
  EXPECT_EQ(Get("system_hostname"), "renamed");
  ASSERT_EQ(ServerManager_SetParamValue(server_, "ddns_hostname", "me.example", 1), kSmOk);
  // ddns_hostname and ddns_Haven77_hostname translate to the same identifier, so a write under one
  // name reads back under the other.
  EXPECT_EQ(Get("ddns_Haven77_hostname"), "me.example");
  // network_type has no class-2 location. A value holding a newline is refused with the same
  // status and leaves the stored value unchanged, as the following read shows.
  EXPECT_EQ(ServerManager_SetParamValue(server_, "network_type", "1", 1), kSmNoSuchParam);
  EXPECT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "a\nb", 1), kSmNoSuchParam);
  EXPECT_EQ(Get("system_hostname"), "renamed");
}

TEST_F(LegacyServerTest, ParafileWhenConfigfileIsMissing) {
  device_.pages["/setup/parafile.html"] =
      Ok(std::string("<html><form><textarea name=cfg rows=9 readonly>") + kClass2Config + "</textarea></form>");
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_EQ(Get("system_hostname"), "cam2");
}

TEST_F(LegacyServerTest, NoConfigurationAnywhere) {
  device_.pages["/setup/parafile.html"] = Ok("<html>no text area</html>");
  device_.pages["/setup/network.html"] = Ok("<input name=ftpp value=\"0\">");
  EXPECT_EQ(Open(), kCfgNoFtpPort);
  // With every source unusable, Open requests these targets in this order, then returns
  // kCfgNoFtpPort. The sources are getparam_cache.cgi, configfile.cgi, parafile.html, and then
  // network.html and mailftp.html for an FTP port. network.html's port of 0 counts as no port.
  std::vector<std::string> expect = {"GET /cgi-bin/admin/getparam_cache.cgi?", "GET /cgi-bin/admin/configfile.cgi",
                                     "GET /setup/parafile.html", "GET /setup/network.html", "GET /setup/mailftp.html"};
  EXPECT_EQ(device_.Targets(), expect);
}

TEST_F(LegacyServerTest, OverlongConfigfileIsNotTakenCut) {
  // Padding with <pad> entries grows the reply past 30000 bytes, more than Open accepts as a
  // configuration file.
  std::string config = kClass2Config;
  while (config.size() < 30000) config += "<pad>\r\n" + std::string(100, 'p') + "\r\n";
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(config);
  // FTP would be next; this device has none.
  EXPECT_EQ(Open(), kCfgNoFtpPort);
}

TEST_F(LegacyServerTest, AuthenticationFailure) {
  device_.pages["/cgi-bin/admin/configfile.cgi"] = "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n";
  // Both HTTP configuration sources answer 401 with a Basic challenge, and Open reports
  // kSmAuthFailed.
  device_.pages["/cgi-bin/admin/getparam_cache.cgi?"] = device_.pages["/cgi-bin/admin/configfile.cgi"];
  EXPECT_EQ(Open(), kSmAuthFailed);
}

TEST_F(LegacyServerTest, UpdateWithoutFtpDropsTheLocalCopy) {
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(kClass2Config);
  ASSERT_EQ(Open(), kSmOk);
  // The FTP port from the configuration (2121) has no server here.
  EXPECT_NE(ServerManager_UpdateRemoteConfigBlock(server_), kSmOk);
  // Kind 4 restarts only on its own command, so nothing was sent.
  EXPECT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kCfgNoLocalCopy);
  // Once the update has dropped the local copy, reads fail with kCfgNoLocalCopy until ReloadParams
  // fetches the configuration again.
  int32_t rc = 0;
  Get("system_hostname", &rc);
  EXPECT_EQ(rc, kCfgNoLocalCopy);
  ASSERT_EQ(ServerManager_ReloadParams(server_), kSmOk);
  EXPECT_EQ(Get("system_hostname"), "cam2");
}

TEST_F(LegacyServerTest, CommandsAndTheirBodies) {
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(kClass2Config);
  device_.pages["/cgi-bin/info.cgi?a=1"] = Ok("0123456789");
  ASSERT_EQ(Open(), kSmOk);
  // A 6-byte buffer holds five body bytes plus the terminator. kSmMoreData says the 10-byte body
  // did not fit, and len gives the 5 bytes copied.
  char buf[6];
  int32_t len = sizeof buf;
  EXPECT_EQ(ServerManager_SendHttpCommandReadDataBlock(server_, "/cgi-bin/info.cgi?a=1", 0, buf, &len, 0), kSmMoreData);
  EXPECT_STREQ(buf, "01234");
  EXPECT_EQ(len, 5);
  // Commands take a path, not a full URL, and a 404 from the device maps to kSmNotFound.
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "http://127.0.0.1/x", 0), kSmInvalidArgument);
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/missing", 0), kSmNotFound);
  // SetSystemTimeBlock is sent as a POST to /setup/system.cgi, which the fake device answers with
  // 404.
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, "auto", "auto"), kSmNotFound);
  EXPECT_EQ(device_.Targets().back(), "POST /setup/system.cgi");
}

TEST_F(LegacyServerTest, LearnsAnUnknownModelAndCachesIt) {
  std::string config = kClass2Config;
  // Renaming the model takes it out of the built-in table, so Open asks sysinfo.cgi. Its Model
  // QQ3456Z shares the first six characters, and the 40-character key line is skipped.
  config.replace(config.find("CV2100"), 6, "QQ3456");
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(config);
  device_.pages["/cgi-bin/sysinfo.cgi"] = Ok("Model = QQ3456Z\r\n" + std::string(40, 'K') + "=x\r\nCameraNumber=4\r\n");
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_EQ(Get("network_rtp_videoport", nullptr), "");  // class 3: key present in the table, absent in the file
  // The learned record is written to setup-navigator/Data.xml under the cache directory.
  EXPECT_TRUE(std::filesystem::exists(cache_ + "/setup-navigator/Data.xml"));
  // A second open reads the model from Data.xml, without sysinfo.cgi.
  device_.pages.erase("/cgi-bin/sysinfo.cgi");
  // After the server is deleted and recreated, the second Open can only succeed by reading the
  // model from Data.xml, since sysinfo.cgi now answers 404.
  ASSERT_EQ(ServerManager_DeleteServer(&server_), kSmOk);
  Recreate();
  ASSERT_EQ(Open(), kSmOk);
}

TEST_F(LegacyServerTest, SysinfoOfAnotherModelFails) {
  std::string config = kClass2Config;
  config.replace(config.find("CV2100"), 6, "QQ3456");
  device_.pages["/cgi-bin/admin/configfile.cgi"] = Ok(config);
  // QQ3457 differs from QQ3456 in the sixth character, so learning fails and Open returns
  // kCfgNotFound.
  device_.pages["/cgi-bin/sysinfo.cgi"] = Ok("Model=QQ3457\r\n");
  EXPECT_EQ(Open(), kCfgNotFound);
}

}  // namespace
