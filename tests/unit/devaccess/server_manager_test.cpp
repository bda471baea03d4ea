/*
 * Runs the ServerManager C API end to end against FakeDevice, an HTTP/1.0 server on loopback that
 * answers the parameter, setparam and sysinfo pages with canned replies and records each request.
 * The fixture creates a NetService, initialises the library with a 16-entry server table, creates
 * one server handle aimed at the fake device, and releases the library in TearDown. A test first
 * opens the handle, which fetches the parameter cache once. Lookups then come from that cache,
 * changes queue until UpdateRemoteConfigBlock posts them, and command calls send their own
 * requests. Most tests end by comparing device_.Lines(), the exact sequence of requests the device
 * saw.
 */
#include "devaccess/server_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "devaccess/legacy/legacy_status.h"
#include "devaccess/net_service.h"
#include "devaccess/sm_status.h"
#include "support/gate.h"
#include "support/loopback_server.h"
#include "support/wait_for.h"

namespace devaccess {
namespace {

using testing_support::LoopbackServer;

// The default cache reply; Open takes the model from firmwareversion, cutting it before the second
// dash, so this one gives KM6020-ORNX.
const char kCache[] =
    "capability_api_httpversion='0300a'\r\n"
    "firmwareversion='KM6020-ORNX-0213'\r\n"
    "network_ipaddress='127.0.0.1'\r\n"
    "system_hostname='cam hostname'\r\n"
    "system_date='2024/01/01'\r\n";

// A 200 reply with no header lines, the body right after the blank line.
std::string Ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// A device of the HTTP-API generation on loopback. `answer` may replace the
// default reply of any request by returning a non-empty text.
class FakeDevice {
 public:
  // Served for getparam_cache.cgi on Open; tests change it before Open to shape the cache.
  std::string cache = kCache;
  // Served for getparam.cgi, which ServerManager_ReloadParams reads; its hostname differs from
  // kCache so a reload is visible.
  std::string params = "capability_api_httpversion='0300a'\r\nsystem_hostname='reloaded'\r\n";
  // Optional hook given each request and its index; an empty reply falls back to Default, and the
  // text "close" sends nothing at all.
  std::function<std::string(const std::string& request, int index)> answer;
  // The lambda captures this, so answer, cache and params are read at request time, and a test may
  // change them between calls.
  LoopbackServer server{[this](int fd, const std::string& request, int index) {
    std::string reply = answer ? answer(request, index) : "";
    if (reply == "close") return;
    LoopbackServer::Send(fd, reply.empty() ? Default(request) : reply);
  }};

  // "METHOD target [body]" of every request, in order.
  std::vector<std::string> Lines() const {
    // Cuts each recorded request at its protocol version to get the method and target, and appends
    // the body after the blank line when there is one.
    std::vector<std::string> lines;
    for (const auto& r : server.requests()) {
      std::string line = r.substr(0, r.find(" HTTP/1.0\r\n"));
      std::string body = r.substr(r.find("\r\n\r\n") + 4);
      lines.push_back(body.empty() ? line : line + " " + body);
    }
    return lines;
  }

 private:
  // rfind(prefix, 0) == 0 is a starts-with test. The trailing space makes the cache page match
  // only with an empty query, while setparam.cgi matches anywhere, for GET and POST alike. Any
  // other target gets 404.
  std::string Default(const std::string& request) {
    if (request.rfind("GET /cgi-bin/admin/getparam_cache.cgi? ", 0) == 0) return Ok(cache);
    if (request.rfind("GET /cgi-bin/admin/getparam.cgi ", 0) == 0) return Ok(params);
    if (request.find("/cgi-bin/admin/setparam.cgi") != std::string::npos) return Ok("OK\r\n");
    if (request.rfind("GET /cgi-bin/sysinfo.cgi ", 0) == 0) return Ok("Model=KM6020\r\n");
    return "HTTP/1.0 404 Not Found\r\n\r\n";
  }
};

// Each test gets a fresh device, service and library; an ASSERT failure ends SetUp at that step,
// and TearDown releases the library only if Initial set it.
class ServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
    ServerManager_VersionInfo version{};
    ASSERT_EQ(ServerManager_GetVersionInfo(&version), kSmOk);
    // 16 is the size of the server table that ServerTableFillsUp fills; passing 1 instead of 0 is
    // refused with kSmUnsupportedVersion.
    ASSERT_EQ(ServerManager_Initial(&library_, service_.get(), 16, 0, &version), kSmOk);
    ASSERT_EQ(ServerManager_CreateServer(library_, &server_), kSmOk);
    // info_ keeps the server info so tests can hand it again to a recreated handle.
    ASSERT_EQ(ServerManager_SetServerInfo(server_, &(info_ = Info(device_.server.port()))), kSmOk);
  }
  // Release takes the handle's address and nulls it, which the second check confirms.
  void TearDown() override {
    if (library_ != nullptr) {
      EXPECT_EQ(ServerManager_Release(&library_), kSmOk);
    }
    EXPECT_EQ(library_, nullptr);
  }

  // Builds loopback server info with password 'pass' and an empty user name, which the device
  // receives as root; timeout is in milliseconds.
  static ServerInfo Info(uint16_t port, int32_t timeout = 5000) {
    ServerInfo info{};
    std::strcpy(info.host, "127.0.0.1");
    std::strcpy(info.password, "pass");
    info.http_port = port;
    info.timeout_ms = timeout;
    // No FTP server there: the legacy attempt's FTP login is refused.
    static const uint16_t no_ftp = [] {
      // A server is started only to take its port and is gone when the lambda returns, so nothing
      // listens there; being a static, this runs once and every Info shares the port.
      LoopbackServer gone(LoopbackServer::Reply(""));
      return gone.port();
    }();
    info.ftp_port = no_ftp;
    return info;
  }

  // Open writes the model into model_, limited to its 48 bytes.
  int32_t Open() { return ServerManager_OpenServer(server_, model_, sizeof model_); }

  // len goes in as the buffer size and comes back as the value length; the text is returned only
  // for kSmOk and kApiValueCut, where the buffer holds a NUL-terminated value, possibly cut.
  std::string Get(const char* name, int32_t size = 256, int32_t* rc = nullptr, int32_t* length = nullptr) {
    std::vector<char> value(static_cast<size_t>(size));
    int32_t len = size;
    int32_t status = ServerManager_GetParamValue(server_, name, value.data(), &len);
    if (rc) *rc = status;
    if (length) *length = len;
    return status == kSmOk || status == kApiValueCut ? value.data() : "";
  }

  // device_ is declared first, so it is built before SetUp asks for its port and destroyed after
  // service_ and the handles.
  FakeDevice device_;
  std::unique_ptr<NetService> service_;
  ServerManagerHandle library_ = nullptr;
  ServerHandle server_ = nullptr;
  ServerInfo info_{};
  char model_[48] = {};
};

// The library reports version 2.0.0.15. Initial refuses a nonzero flag and an older caller version
// with kSmUnsupportedVersion and null pointers with kSmInvalidArgument, and no failure writes a
// handle.
TEST_F(ServerManagerTest, VersionAndInitialChecks) {
  ServerManager_VersionInfo v{};
  ASSERT_EQ(ServerManager_GetVersionInfo(&v), kSmOk);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.build, 0);
  EXPECT_EQ(v.revision, 15);
  EXPECT_EQ(ServerManager_GetVersionInfo(nullptr), kSmInvalidArgument);
  ServerManagerHandle other = nullptr;
  EXPECT_EQ(ServerManager_Initial(&other, service_.get(), 16, 1, &v), kSmUnsupportedVersion);
  ServerManager_VersionInfo old{1, 0, 0, 0};
  EXPECT_EQ(ServerManager_Initial(&other, service_.get(), 16, 0, &old), kSmUnsupportedVersion);
  EXPECT_EQ(ServerManager_Initial(nullptr, service_.get(), 16, 0, &v), kSmInvalidArgument);
  EXPECT_EQ(ServerManager_Initial(&other, nullptr, 16, 0, &v), kSmInvalidArgument);
  EXPECT_EQ(other, nullptr);
}

// not_a_server is a plain block that starts with a nonzero word; ResetSystemBlock still tells it
// apart from a real server handle.
TEST_F(ServerManagerTest, HandlesAreCheckedBeforeUse) {
  EXPECT_EQ(ServerManager_CreateServer(nullptr, &server_), kSmBadHandle);
  int32_t flag = 0;
  EXPECT_EQ(ServerManager_IsHttpApiServer(nullptr, &flag), kSmBadHandle);
  uint32_t not_a_server[8] = {0x75010900};
  EXPECT_EQ(ServerManager_ResetSystemBlock(reinterpret_cast<ServerHandle>(not_a_server)), kSmBadHandle);
  // Not opened yet.
  EXPECT_EQ(ServerManager_IsHttpApiServer(server_, &flag), kSmNotOpened);
  // A created handle that was never opened refuses every call with kSmNotOpened, and none of these
  // calls reach the device.
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/x", 0), kSmNotOpened);
  EXPECT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmNotOpened);
  EXPECT_EQ(ServerManager_ResetSystemBlock(server_), kSmNotOpened);
  EXPECT_TRUE(device_.Lines().empty());
}

// The fixture already holds one server, so 15 more fill the 16 entries; DeleteServer nulls the
// caller's handle and frees its entry for the next CreateServer.
TEST_F(ServerManagerTest, ServerTableFillsUp) {
  std::vector<ServerHandle> more;
  for (int i = 1; i < 16; ++i) {
    ServerHandle s = nullptr;
    ASSERT_EQ(ServerManager_CreateServer(library_, &s), kSmOk);
    more.push_back(s);
  }
  ServerHandle extra = nullptr;
  EXPECT_EQ(ServerManager_CreateServer(library_, &extra), kSmNoFreeServer);
  ASSERT_EQ(ServerManager_DeleteServer(&more.back()), kSmOk);
  EXPECT_EQ(more.back(), nullptr);
  EXPECT_EQ(ServerManager_CreateServer(library_, &extra), kSmOk);
}

TEST_F(ServerManagerTest, OpenDecidesTheHttpApiKindAndTheModel) {
  // A successful Open asks only for getparam_cache.cgi, marks the server as HTTP-API (flag 1) with
  // kind 0, and copies the model.
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_STREQ(model_, "KM6020-ORNX");
  int32_t flag = 0, kind = -2;
  ASSERT_EQ(ServerManager_IsHttpApiServer(server_, &flag), kSmOk);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(ServerManager_GetServerKind(server_, &kind), kSmOk);
  EXPECT_EQ(kind, 0);
  ASSERT_EQ(device_.Lines(), std::vector<std::string>{"GET /cgi-bin/admin/getparam_cache.cgi?"});
  EXPECT_NE(device_.server.requests()[0].find("Authorization: Basic cm9vdDpwYXNz\r\n"), std::string::npos)
      << "empty user name becomes root";
}

// Failures write an empty model over 'previous', while the N/A firmware version opens but leaves
// model_ as it was.
TEST_F(ServerManagerTest, OpenFailures) {
  const struct {
    const char* name;
    std::string cache;
    std::string reply;  // replaces the getparam_cache reply when set
    int32_t status;
    const char* model;
  } cases[] = {
      // Not HTTP-API firmware: the legacy attempt follows and, with neither
      // configuration page nor an FTP port on the device's pages, says so.
      {"404 and no legacy device", kCache, "HTTP/1.0 404 Not Found\r\n\r\n", kCfgNoFtpPort, ""},
      {"reply without capability", "system_hostname='x'\r\n", "", kCfgNoFtpPort, ""},
      {"empty API version", "capability_api_httpversion=''\r\nfirmwareversion='A-B-C'\r\n", "", kCfgNoFtpPort, ""},
      {"authentication", kCache, "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", kSmAuthFailed, ""},
      // The legacy attempt's mapped result wins over the HTTP-API attempt's.
      {"server error", kCache, "HTTP/1.0 500 Oops\r\n\r\n", kSmConnectFailed, ""},
      {"version without two dashes", "capability_api_httpversion='1'\r\nfirmwareversion='KM6020'\r\n", "",
       kCfgNoFtpPort, ""},
      {"N/A version keeps the model", "capability_api_httpversion='1'\r\nfirmwareversion='N/A'\r\n", "", kSmOk,
       "previous"},
  };
  for (const auto& c : cases) {
    device_.cache = c.cache;
    // The lambda captures c by reference; an empty c.reply leaves the request to Default.
    device_.answer = [&](const std::string&, int) { return c.reply; };
    // 'previous' shows whether Open wrote the model.
    std::strcpy(model_, "previous");
    EXPECT_EQ(Open(), c.status) << c.name;
    EXPECT_STREQ(model_, c.model) << c.name;
    // A success leaves the handle opened, so it is swapped for a fresh one with the same info.
    if (c.status == kSmOk) {
      ASSERT_EQ(ServerManager_DeleteServer(&server_), kSmOk);
      ASSERT_EQ(ServerManager_CreateServer(library_, &server_), kSmOk);
      ASSERT_EQ(ServerManager_SetServerInfo(server_, &info_), kSmOk);
    }
  }
}

// late holds the device's reply past the 100 ms timeout, giving kSmTimeout, and opening it lets
// the server's handler finish. After that, a port whose server is already gone gives
// kSmConnectFailed.
TEST_F(ServerManagerTest, OpenMapsTimeoutAndConnectFailures) {
  // The device answers only after the client's 100 ms are over.
  testing_support::Gate late;
  device_.answer = [&](const std::string&, int) {
    late.Wait();
    return std::string("close");
  };
  ServerInfo slow = Info(device_.server.port(), 100);
  ASSERT_EQ(ServerManager_SetServerInfo(server_, &slow), kSmOk);
  EXPECT_EQ(Open(), kSmTimeout);
  late.Open();
  uint16_t closed;
  {
    LoopbackServer gone(LoopbackServer::Reply(""));
    closed = gone.port();
  }
  ServerInfo refused = Info(closed);
  ASSERT_EQ(ServerManager_SetServerInfo(server_, &refused), kSmOk);
  EXPECT_EQ(Open(), kSmConnectFailed);
}

// Lookups answer from the cache read by Open: size 5 gives 'cam ' with kApiValueCut and the full
// length 12. A miss maps to kSmNoSuchParam while kApiBadName passes through unchanged, and a zero
// length is refused.
TEST_F(ServerManagerTest, ParameterLookups) {
  ASSERT_EQ(Open(), kSmOk);
  int32_t rc, length;
  EXPECT_EQ(Get("system_hostname", 256, &rc, &length), "cam hostname");
  EXPECT_EQ(rc, kSmOk);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(Get("system_hostname", 5, &rc, &length), "cam ");
  EXPECT_EQ(rc, kApiValueCut);
  EXPECT_EQ(length, 12);
  Get("system_missing", 256, &rc);
  EXPECT_EQ(rc, kSmNoSuchParam);
  Get("_bad", 256, &rc);
  EXPECT_EQ(rc, kApiBadName);
  char value[4];
  int32_t zero = 0;
  EXPECT_EQ(ServerManager_GetParamValue(server_, "system_hostname", value, &zero), kSmInvalidArgument);
  EXPECT_EQ(device_.Lines().size(), 1u) << "lookups never ask the device";
}

// The second set of system_hostname replaces the first, and system_location is added with
// must-exist 0; the cache shows both at once. Each update posts the pending items followed by
// '&system_reset=1', then sends a separate system_reset GET. The second update, with nothing
// pending, posts the reset part alone, so a successful post clears the pending text.
TEST_F(ServerManagerTest, ChangesTravelInOnePostThenTheDeviceRestarts) {
  ASSERT_EQ(Open(), kSmOk);
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "first", 1), kSmOk);
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "new name&x=1", 1), kSmOk);
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_location", "hall", 0), kSmOk);
  EXPECT_EQ(Get("system_hostname"), "new name&x=1");
  EXPECT_EQ(Get("system_location"), "hall");
  ASSERT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmOk);
  ASSERT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmOk);
  EXPECT_EQ(device_.Lines(),
            (std::vector<std::string>{
                "GET /cgi-bin/admin/getparam_cache.cgi?",
                "POST /cgi-bin/admin/setparam.cgi system_hostname=new%20name%26x%3d1&system_location=hall&&system_reset=1",
                "GET /cgi-bin/admin/setparam.cgi?system_reset=1",
                "POST /cgi-bin/admin/setparam.cgi &system_reset=1",
                "GET /cgi-bin/admin/setparam.cgi?system_reset=1",
            }));
}

// With must-exist 1, an unknown or badly formed name gives kSmNoSuchParam; with 0, a badly formed
// name is dropped and reported as success.
TEST_F(ServerManagerTest, SetParamFailures) {
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_EQ(ServerManager_SetParamValue(server_, "system_absent", "v", 1), kSmNoSuchParam);
  EXPECT_EQ(ServerManager_SetParamValue(server_, "_bad", "v", 1), kSmNoSuchParam);
  EXPECT_EQ(ServerManager_SetParamValue(server_, "_bad", "v", 0), kSmOk) << "ignored without must-exist";
  // Refused whatever the flag: they would change the request or be lost.
  EXPECT_EQ(ServerManager_SetParamValue(server_, "a&system_reset", "1", 0), kSmInvalidArgument);
  // Four 1000-byte values fill the pending text to 4016 bytes, so a fifth is refused and, per the
  // last check, is not in the cache either.
  const std::string big(1000, 'v');
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(ServerManager_SetParamValue(server_, ("p" + std::to_string(i)).c_str(), big.c_str(), 0), kSmOk);
  EXPECT_EQ(ServerManager_SetParamValue(server_, "p4", big.c_str(), 0), kApiCommandTooLong);
  EXPECT_EQ(Get("p4"), "") << "cache and pending text stay in step";
}

// The refused POST gives kSmAuthFailed and no reset GET follows. The pending text survives, so the
// next update posts the same body and then resets: four requests in all.
TEST_F(ServerManagerTest, FailedUpdateKeepsThePendingText) {
  ASSERT_EQ(Open(), kSmOk);
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "x", 1), kSmOk);
  device_.answer = [](const std::string& r, int) {
    return r.rfind("POST", 0) == 0 ? "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n" : "";
  };
  EXPECT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmAuthFailed);
  device_.answer = nullptr;
  EXPECT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmOk);
  std::vector<std::string> lines = device_.Lines();
  ASSERT_EQ(lines.size(), 4u) << "no restart after the refused update";
  EXPECT_EQ(lines[1], "POST /cgi-bin/admin/setparam.cgi system_hostname=x&&system_reset=1");
  EXPECT_EQ(lines[2], lines[1]);
}

// ReloadParams fetches getparam.cgi and replaces the cache with params, and the hostname change
// queued before it is dropped: the next update posts only the reset part.
TEST_F(ServerManagerTest, ReloadReplacesTheCacheAndDropsPendingChanges) {
  ASSERT_EQ(Open(), kSmOk);
  ASSERT_EQ(ServerManager_SetParamValue(server_, "system_hostname", "x", 1), kSmOk);
  ASSERT_EQ(ServerManager_ReloadParams(server_), kSmOk);
  EXPECT_EQ(Get("system_hostname"), "reloaded");
  ASSERT_EQ(ServerManager_UpdateRemoteConfigBlock(server_), kSmOk);
  EXPECT_EQ(device_.Lines()[1], "GET /cgi-bin/admin/getparam.cgi");
  EXPECT_EQ(device_.Lines()[2], "POST /cgi-bin/admin/setparam.cgi &system_reset=1");
}

// The read buffer holds 100 bytes with its NUL: the 4-byte OK body fits, while the 500-byte body
// gives 99 bytes and kSmMoreData.
TEST_F(ServerManagerTest, CommandsAndTheirBodies) {
  ASSERT_EQ(Open(), kSmOk);
  device_.answer = [](const std::string& r, int) {
    return r.rfind("GET /big.cgi", 0) == 0 ? Ok(std::string(500, 'b')) : "";
  };
  char buffer[100];
  int32_t length = sizeof buffer;
  EXPECT_EQ(ServerManager_SendHttpCommandReadDataBlock(server_, "/cgi-bin/admin/setparam.cgi?a=1", 0, buffer,
                                                       &length, 0),
            kSmOk);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "OK\r\n");
  length = sizeof buffer;
  EXPECT_EQ(ServerManager_SendHttpCommandReadDataBlock(server_, "/big.cgi", 0, buffer, &length, 0), kSmMoreData);
  EXPECT_EQ(length, 99);
  EXPECT_EQ(std::string(buffer), std::string(99, 'b'));
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/missing.cgi", 0), kSmNotFound);
  // A 2049-character command is refused either way, with kSmInvalidArgument when the flag is 1 and
  // kApiCommandTooLong when it is 0.
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, ("/x?" + std::string(2046, 'q')).c_str(), 1),
            kSmInvalidArgument);
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, ("/x?" + std::string(2046, 'q')).c_str(), 0),
            kApiCommandTooLong);
  // A zero buffer length is refused with kSmInvalidArgument.
  length = 0;
  EXPECT_EQ(ServerManager_SendHttpCommandReadDataBlock(server_, "/x", 0, buffer, &length, 0), kSmInvalidArgument);

  length = sizeof buffer;
  // SendHttpRequestByInfo needs no opened handle: it takes the library and a ServerInfo directly,
  // here with an info timeout of 0 and 2000 passed to the call.
  ServerInfo info = Info(device_.server.port(), 0);
  EXPECT_EQ(ServerManager_SendHttpRequestByInfo(library_, &info, "/cgi-bin/sysinfo.cgi", 0, buffer, &length, 2000),
            kSmOk);
  EXPECT_STREQ(buffer, "Model=KM6020\r\n");
}

// Invalid arguments send nothing: exactly eight requests reach the device, Open's and the seven
// calls that succeed.
TEST_F(ServerManagerTest, MaintenanceCommands) {
  ASSERT_EQ(Open(), kSmOk);
  // 'auto' for both date and time gives system_updateinterval=3600; the other two accepted calls
  // give 0.
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, "auto", "12:30:00"), kSmOk);
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, "auto", "auto"), kSmOk);
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, "2024/05/06", "keep"), kSmOk);
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, "2024/05/06&system_reset=1", "keep"), kSmInvalidArgument);
  EXPECT_EQ(ServerManager_SetSystemTimeBlock(server_, std::string(100, '1').c_str(), "keep"), kSmInvalidArgument);
  EXPECT_EQ(ServerManager_ResetSystemBlock(server_), kSmOk);
  device_.answer = [](const std::string& r, int) {
    return r.find("system_restore=1") != std::string::npos ? std::string("close") : std::string();
  };
  EXPECT_EQ(ServerManager_RestoreFactoryDefaultBlock(server_), kSmOk) << "a dropped connection is success";
  device_.answer = nullptr;
  // The password is URL-encoded in the GET and, once accepted, used for the credentials of the
  // following requests; 65 characters is refused.
  EXPECT_EQ(ServerManager_SetSystemPasswdBlock(server_, "new pass&x"), kSmOk);
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/cgi-bin/admin/setparam.cgi?b=2", 0), kSmOk);
  EXPECT_EQ(ServerManager_SetSystemPasswdBlock(server_, std::string(65, 'p').c_str()), kSmInvalidArgument);

  std::vector<std::string> lines = device_.Lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "GET /cgi-bin/admin/setparam.cgi?system_date=auto&system_time=12:30:00&system_updateinterval=0");
  EXPECT_EQ(lines[2], "GET /cgi-bin/admin/setparam.cgi?system_date=auto&system_time=auto&system_updateinterval=3600");
  EXPECT_EQ(lines[3], "GET /cgi-bin/admin/setparam.cgi?system_date=2024/05/06&system_time=keep&system_updateinterval=0");
  EXPECT_EQ(lines[4], "GET /cgi-bin/admin/setparam.cgi?system_reset=1");
  EXPECT_EQ(lines[5], "GET /cgi-bin/admin/setparam.cgi?system_restore=1");
  EXPECT_EQ(lines[6], "GET /cgi-bin/admin/setparam.cgi?security_user_i0_pass=new%20pass%26x");
  // The next request already carries the new password ("root:new pass&x").
  EXPECT_NE(device_.server.requests()[7].find("Basic cm9vdDpuZXcgcGFzcyZ4\r\n"), std::string::npos);
}

// Ten threads block in the device until release opens. Once the service counts ten pending
// operations, an eleventh request is refused with kSmTooManyRequests; after release, all ten
// finish and a new request succeeds.
TEST_F(ServerManagerTest, TenRequestsAtOnceAtMost) {
  ASSERT_EQ(Open(), kSmOk);
  testing_support::Gate release;
  device_.answer = [&](const std::string& r, int) {
    if (r.rfind("GET /slow", 0) == 0) EXPECT_TRUE(release.Wait());
    return std::string();
  };
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      ServerManager_SendHttpCommandBlock(server_, "/slow", 0);
      ++done;
    });
  // Ten transactions wait for their reply header: one read each.
  ASSERT_TRUE(testing_support::WaitFor([&] { return service_->PendingOperations() >= 10; }));
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/another", 0), kSmTooManyRequests);
  release.Open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 10);
  EXPECT_EQ(ServerManager_SendHttpCommandBlock(server_, "/cgi-bin/admin/setparam.cgi", 0), kSmOk);
}

// Opening an opened handle again fetches the cache anew, so the added system_location appears; a
// deleted handle reads back null, and a new one opens with the saved info.
TEST_F(ServerManagerTest, DeleteAndReopen) {
  ASSERT_EQ(Open(), kSmOk);
  // Opening the same handle again reads the device afresh.
  device_.cache = std::string(kCache) + "system_location='hall'\r\n";
  ASSERT_EQ(Open(), kSmOk);
  EXPECT_EQ(Get("system_location"), "hall");
  ASSERT_EQ(ServerManager_DeleteServer(&server_), kSmOk);
  EXPECT_EQ(server_, nullptr);
  ASSERT_EQ(ServerManager_CreateServer(library_, &server_), kSmOk);
  ASSERT_EQ(ServerManager_SetServerInfo(server_, &info_), kSmOk);
  EXPECT_EQ(Open(), kSmOk);
}

}  // namespace
}  // namespace devaccess
