/*
 * Drives the upgrade engine end to end against fake devices on loopback: a fake HTTP device
 * answers the info and restart requests, a fake FTP device takes the files, a PingScript scripts
 * each ping's answer, and an optional DiscoveryResponder answers searches. The UpgradeTest fixture
 * creates one network service in SetUp. StartDevice, Environment and Run then create a handle, set
 * the server information, start the run and release the handle, in that order. Each test checks
 * the stage numbers collected by StageLog, the FTP commands and files, the HTTP targets requested,
 * and that the temporary folder is empty afterwards. Parameterised suites cover the single-file
 * kinds, the failures and the sources of device information.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "upgrade/upgrade.h"
#include "upgrade_fixture.h"

namespace {

using namespace testing_support;
using mkfirmware::FirmwareLayout;

// The MAC given to Upgrade_Start. StartRefusesBadMacTextsAndASecondRun shows that only twelve
// uppercase hex digits are accepted: lowercase, eleven digits, a non-hex digit and the dashed form
// are all refused.
constexpr const char* kMac = "0002D1000005";
// The last byte of kMac, "05". It is passed to each DiscoveryResponder along with the flag that
// decides whether the responder answers.
constexpr uint8_t kMacLast = 0x05;

// Builds 30004 bytes: four fixed leading bytes, then 30000 bytes of i * 13 cut to a char, so the
// pattern repeats every 256 bytes. Package tests use it both to build the firmware and to compare
// the uploaded /flash.bin byte for byte.
std::string FlashImage() {
  std::string image("\xDE\x14\x16\xF5", 4);
  for (int i = 0; i < 30000; ++i) image.push_back(static_cast<char>(i * 13));
  return image;
}

// A single-file firmware of the given kind with one text entry. For kind 0 the image is "IMAGE-0"
// followed by 20000 'i' characters, which is 20007 bytes.
FirmwareLayout Kind(int kind) {
  FirmwareLayout layout;
  layout.kind = kind;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.image = "IMAGE-" + std::to_string(kind) + std::string(20000, 'i');
  return layout;
}

// A kind 2 firmware that carries a flash image plus a tree of entries. The tests expect it to
// upload flash.bin first, then the entries, and then to send a restart request.
FirmwareLayout Package(std::vector<mkfirmware::PackageEntry> entries) {
  FirmwareLayout layout;
  layout.kind = 2;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.flash_bin = FlashImage();
  layout.entries = std::move(entries);
  return layout;
}

// Entries are read in order as {is folder, name, content}. Files placed before any folder sit at
// the top, and a folder entry takes the files after it, so index.html lands in /www, run.cgi in
// /www/cgi and empty in /etc. Only file bytes count toward totals: 3 + 7 + 70000 + 0.
std::vector<mkfirmware::PackageEntry> SmallTree() {
  return {{false, "top.txt", "top"},
          {true, "www", ""},
          {false, "index.html", "<html/>"},
          {true, "www/cgi", ""},
          {false, "run.cgi", std::string(70000, 'r')},
          {true, "etc", ""},
          {false, "empty", ""}};
}

// One device on loopback (CGI, FTP, pings, optionally discovery) and one
// instance of the engine driving it.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    // ASSERT ends the test here, so no handle is ever created with a null service_.
    ASSERT_EQ(devaccess::NetService::Create(options, service_), 0);
  }

  // Each call makes a new FTP device and points the info reply at that device's port, which makes
  // the engine upload there. The restart target answers OK. Tests that expect FTP traffic must
  // call this before Run.
  void StartDevice(FakeFtpOptions ftp = FakeFtpOptions()) {
    ftp_ = std::make_unique<FakeFtpDevice>(ftp);
    http_.Set(kCurrentInfoTarget, CurrentInfoReply(ftp_->port()));
    http_.Set(kRestartTarget, "OK\r\n");
  }

  // Runs with a discovery responder use search_clock_, so the engine's sleeps pass real time while
  // the discovery thread works. Other runs use the purely fake clock_. config_ftp_port is a
  // loopback port with no listener.
  UpgradeEnvironment Environment(PingScript& pings, DiscoveryResponder* discovery = nullptr) {
    UpgradeEnvironment env;
    env.clock = discovery != nullptr ? search_clock_ : &clock_;
    env.open_probe = pings.Opener();
    env.temp_folder = temp_.path();
    env.config_ftp_port = ClosedPort();
    if (discovery != nullptr) {
      env.discovery = discovery->Environment(&discovery_clock_);
    } else {
      // No interfaces to search on: the run goes straight to the pings.
      env.discovery.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
    }
    return env;
  }

  // A loopback port nobody listens on: bound, then let go.
  static uint16_t ClosedPort() {
    // A function-local static, so it is chosen once per process. Its initialisation is thread-safe
    // by the language, which matters because the parallel test calls Environment from sixteen
    // threads.
    static const uint16_t port = FreeLoopbackPort();
    return port;
  }

  int32_t Create(const UpgradeEnvironment& env, UpgradeHandle* out) {
    // Memory is left null here; CreateChecksItsRecord shows that a non-null memory pointer becomes
    // the instance itself. The callback receives log_ as its context, so every stage lands in the
    // fixture's StageLog.
    UpgradeCreateInfo info{kUpgradeVersion, nullptr, 5000, &StageLog::Callback, &log_, service_.get()};
    return Upgrade_CreateWith(out, &info, env);
  }

  // strcpy into fixed fields, so host, user and password must fit them. http_port steers the
  // engine to this test's fake HTTP device, and the device information is queried through it;
  // DeviceInfoQueryTest checks that query's code as SetServer's result.
  int32_t SetServer(UpgradeHandle handle, const char* user = "root") {
    UpgradeServerInfo server{};
    std::strcpy(server.host, "127.0.0.1");
    std::strcpy(server.user, user);
    const char* password = "secret";
    std::strcpy(server.password, password);
    server.http_port = http_.port();
    return Upgrade_SetServerInfo(handle, &server);
  }

  std::string WriteFirmware(const FirmwareLayout& layout, const std::string& name = "fw.pkg") {
    std::string path = files_ / name;
    // EXPECT rather than ASSERT: if the write fails, the run still goes ahead and fails later with
    // its own error code.
    EXPECT_TRUE(mkfirmware::WriteFile(path, mkfirmware::BuildFirmware(layout)));
    return path;
  }

  // Create, server information, start, release.
  int32_t Run(const std::string& path, PingScript& pings, DiscoveryResponder* discovery = nullptr) {
    UpgradeHandle handle = nullptr;
    EXPECT_EQ(Create(Environment(pings, discovery), &handle), 0);
    EXPECT_EQ(SetServer(handle), 0);
    UpgradeStartInfo start{};
    std::strcpy(start.path, path.c_str());
    std::strcpy(start.mac, kMac);
    // Start's code is returned for the caller to compare. The handle is released whatever Start
    // returned, so failing runs also free their instance.
    int32_t rc = Upgrade_Start(handle, &start);
    EXPECT_EQ(Upgrade_Release(handle), 0);
    return rc;
  }

  // The FTP commands without the data-connection set-up around each transfer.
  std::vector<std::string> FtpCommands() const {
    // Drops only lines starting with TYPE and exact PASV lines; LIST and every other command stay
    // in their order.
    std::vector<std::string> out;
    for (const auto& line : ftp_->Commands())
      if (line.rfind("TYPE", 0) != 0 && line != "PASV") out.push_back(line);
    return out;
  }

  std::unique_ptr<devaccess::NetService> service_;
  FakeClock clock_;
  // For runs that search: the discovery thread sends the searches and takes
  // the answers while the engine sleeps, so those sleeps pause for real.
  FakeClock polling_clock_{{.real_sleep_cap_ms = 50}};
  // Tests may point this at another clock before Run, as the search test does with a clock whose
  // waits end early when woken.
  platform::Clock* search_clock_ = &polling_clock_;
  FakeClock discovery_clock_{kDiscoveryClock};
  StageLog log_;
  FakeHttpDevice http_;
  std::unique_ptr<FakeFtpDevice> ftp_;
  TempFolder files_;  // firmware files
  TempFolder temp_;   // where working folders are made
};

// name labels the instance, kind picks Kind(kind), and remote_name is the single name the file is
// stored under on the FTP device.
struct SingleFileCase {
  const char* name;
  int kind;
  const char* remote_name;
};
// gtest uses this to print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SingleFileCase& c, std::ostream* os) { *os << c.name; }

class SingleFileTest : public UpgradeTest, public ::testing::WithParamInterface<SingleFileCase> {};

// Kinds 0, 1 and 3 are sent whole under one name, without a restart
// request; the device is seen again by ping after going silent.
TEST_P(SingleFileTest, UploadsTheFileWholeAndWaitsForTheDevice) {
  StartDevice();
  std::string path = WriteFirmware(Kind(GetParam().kind));
  std::string content = TempFolder::Read(path);
  std::vector<std::string> during_upload;
  // The callback runs inside the engine. At the upload stage it takes a snapshot of the temporary
  // folder while the working folder still exists.
  log_.OnStage([&](const UpgradeStageRecord& r) {
    if (r.stage == kUpgradeStageUpload) during_upload = TempFolder::Tree(temp_.path());
  });
  PingScript pings({1, 0, 0, 0, 1});  // goes silent, then two silent pings before the answer
  ASSERT_EQ(Run(path, pings), 0);

  // The complete stage order for a successful single-file run; stage 21 does not appear.
  EXPECT_EQ(log_.Stages(), (std::vector<uint32_t>{17, 13, 14, 2, 6, 7, 20, 8, 9, 10, 11}));
  // The first total record and the last sending record both equal the whole firmware file size, so
  // the file is sent unsplit.
  EXPECT_EQ(log_.Records(kUpgradeStageTotal).at(0).total, content.size());
  auto progress = log_.Records(kUpgradeStageSending);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().count, content.size());
  EXPECT_EQ(progress.back().total, content.size());

  // Exactly two paths: the working folder, whose name starts with ext, and one file in it named
  // after the remote name. The file is staged under the name it will have on the device.
  ASSERT_EQ(during_upload.size(), 2u);
  EXPECT_EQ(during_upload[0].rfind("ext", 0), 0u);
  EXPECT_EQ(during_upload[1], during_upload[0] + GetParam().remote_name);
  // After the run the working folder is gone again.
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});

  std::string remote = std::string("/") + GetParam().remote_name;
  EXPECT_EQ(ftp_->Files(), (std::map<std::string, std::string>{{remote, content}}));
  // No DELE, MKD or RMD: a single file simply replaces whatever is stored under that name. The
  // password is logged as ****.
  EXPECT_EQ(FtpCommands(), (std::vector<std::string>{"USER root", "PASS ****", "STOR " + std::string(GetParam().remote_name),
                                                     "QUIT"}));
  // Only the info query was sent; these kinds send no restart request.
  EXPECT_EQ(http_.Targets(), std::vector<std::string>{kCurrentInfoTarget});
  for (uint32_t address : pings.Addresses()) EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

// Kind 0 is stored as flash.bin; kinds 1 and 3 are both stored as flash.pkg.
INSTANTIATE_TEST_SUITE_P(Kinds, SingleFileTest,
                         ::testing::Values(SingleFileCase{"kind0", 0, "flash.bin"},
                                           SingleFileCase{"kind1", 1, "flash.pkg"},
                                           SingleFileCase{"kind3", 3, "flash.pkg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, PackageReplacesTheOldFilesFolderByFolderAndRestarts) {
  StartDevice();
  // Old files inside folders the package also has go away along with those folders. Top-level
  // files are deleted only when the package has the same name, so top.txt is deleted, flash.bin is
  // overwritten and keep.txt survives.
  ftp_->PutFile("/flash.bin", "old image");
  ftp_->PutFile("/top.txt", "old top");
  ftp_->PutFolder("/www");
  ftp_->PutFile("/www/old.html", "old");
  ftp_->PutFolder("/www/cgi");
  ftp_->PutFile("/www/cgi/x.cgi", "old");
  ftp_->PutFile("/keep.txt", "not in the package");
  std::string path = WriteFirmware(Package(SmallTree()));
  PingScript pings({0, 1});
  ASSERT_EQ(Run(path, pings), 0);

  EXPECT_EQ(log_.Stages(), (std::vector<uint32_t>{17, 1, 13, 14, 2, 3, 6, 7, 20, 7, 20, 20, 7, 20, 7, 20, 8, 8, 9, 11}));
  // The flash image plus the three non-empty files (3 + 7 + 70000). Folders and the empty file add
  // nothing.
  EXPECT_EQ(log_.Records(kUpgradeStageTotal).at(0).total, FlashImage().size() + 3 + 7 + 70000);
  EXPECT_EQ(log_.Records(kUpgradeStageSending).back().total, FlashImage().size() + 3 + 7 + 70000);
  // Removal follows the package's tree: CWD into each folder, LIST, delete files bottom-up, then
  // leave and RMD. The failing CWD etc shows that a missing folder is skipped. Upload stores
  // flash.bin first and creates each folder before entering it. Both passes visit etc before www,
  // although the package lists www first.
  EXPECT_EQ(FtpCommands(),
            (std::vector<std::string>{// the old package away; "etc" is not there
                                      "USER root", "PASS ****", "DELE top.txt", "CWD etc", "CWD www", "LIST",
                                      "DELE old.html", "CWD cgi", "LIST", "DELE x.cgi", "CWD ..", "RMD cgi",
                                      "CWD ..", "RMD www",
                                      // the new one in
                                      "STOR flash.bin", "STOR top.txt", "MKD etc", "CWD etc", "STOR empty",
                                      "CWD ..", "MKD www", "CWD www", "STOR index.html", "MKD cgi", "CWD cgi",
                                      "STOR run.cgi", "QUIT"}));
  EXPECT_EQ(ftp_->Files(), (std::map<std::string, std::string>{{"/flash.bin", FlashImage()},
                                                                {"/top.txt", "top"},
                                                                {"/keep.txt", "not in the package"},
                                                                {"/etc/empty", ""},
                                                                {"/www/index.html", "<html/>"},
                                                                {"/www/cgi/run.cgi", std::string(70000, 'r')}}));
  // The info query comes first, then one restart request once all files are in.
  EXPECT_EQ(http_.Targets(), (std::vector<std::string>{kCurrentInfoTarget, kRestartTarget}));
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
}

TEST_F(UpgradeTest, DeviceFoundByDiscoveryEndsWithoutPingStages) {
  StartDevice();
  DiscoveryResponder discovery(true, kMacLast);
  PingScript pings({1, 0});
  ASSERT_EQ(Run(WriteFirmware(Kind(0)), pings, &discovery), 0);
  // With discovery answering, the sequence stops at stage 8; the ping stages 9, 10 and 11 of the
  // other runs never appear.
  EXPECT_EQ(log_.Stages(), (std::vector<uint32_t>{17, 13, 14, 2, 6, 7, 20, 8}));
  EXPECT_GE(discovery.queries(), 1);
  EXPECT_EQ(pings.Addresses().size(), 2u);  // only the wait for silence
}

TEST_F(UpgradeTest, TheSearchForTheRestartedDeviceEndsAsSoonAsItAnswers) {
  // Each wait for an answer takes a minute of real time unless it is woken.
  FakeClock held({.real_sleep_cap_ms = 50, .wakeable_real_ms = 60000});
  search_clock_ = &held;
  StartDevice();
  DiscoveryResponder discovery(true, kMacLast);
  PingScript pings({1, 0});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(WriteFirmware(Kind(0)), pings, &discovery), 0);
  // This only stays under 30 s if the discovery answer wakes the sleeping engine, since every
  // unwoken wait costs 60 s of real time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(log_.Stages(), (std::vector<uint32_t>{17, 13, 14, 2, 6, 7, 20, 8}));
}

TEST_F(UpgradeTest, DeviceNeverFoundIsSearched41TimesThenPingedFor60Seconds) {
  StartDevice();
  DiscoveryResponder discovery(false, kMacLast);
  PingScript pings({0});
  // Nothing answers the searches or the pings, so the run ends with the ping error after the
  // searches run out.
  EXPECT_EQ(Run(WriteFirmware(Kind(0)), pings, &discovery), upgrade::kUpgradePingError);
  // Each search goes out three times on the one interface.
  // The client is gone: every query it sent is in the responder's socket.
  EXPECT_EQ(discovery.SettledQueries(), 41 * 3);
  EXPECT_EQ(log_.Stages(), (std::vector<uint32_t>{17, 13, 14, 2, 6, 7, 20, 8, 9, 10, 21}));
  // One for the silence, then one a second for 60 seconds.
  EXPECT_EQ(pings.Addresses().size(), 1u + 61u);
  // The failure record carries the same status the run returned.
  EXPECT_EQ(log_.Records(kUpgradeStageFailure).at(0).status, upgrade::kUpgradePingError);
  // A failed run also removes its working folder.
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
}

struct FailureCase {
  const char* name;
  // A function, so each instance builds its layout only when it runs.
  std::function<FirmwareLayout()> firmware;
  FakeFtpOptions ftp;
  std::vector<int32_t> pings;
  // Handed to PingScript. In no_icmp_socket a nonzero value makes the run fail with exactly that
  // code, after stage 9.
  int32_t open_probe;
  // When true, the restart target answers 401, which fails the run with kHttpAuthFailed after all
  // files were stored.
  bool restart_refused;
  int32_t status;
  std::vector<uint32_t> stages;
  const char* failed_file;  // local file named by stage 21, "" for none
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public UpgradeTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure ends with its code, one stage 21 carrying it, and an empty
// temporary folder.
TEST_P(FailureTest, EndsWithItsCodeAndLeavesNoWorkingFolder) {
  const FailureCase& c = GetParam();
  StartDevice(c.ftp);
  // Replaces the OK reply that StartDevice set for the restart target.
  if (c.restart_refused) http_.Set(kRestartTarget, "", "401 Unauthorized");
  PingScript pings(c.pings, c.open_probe);
  EXPECT_EQ(Run(WriteFirmware(c.firmware()), pings), c.status);
  EXPECT_EQ(log_.Stages(), c.stages);
  auto failures = log_.Records(kUpgradeStageFailure);
  // Exactly one failure record per run, however far the run got.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].status, c.status);
  std::string text = log_.TextOf(kUpgradeStageFailure);
  // An empty failed_file means stage 21 carries no text. Otherwise the text is a full local path
  // that starts with the working folder under temp_ and ends with the file's place in the package,
  // for example .../www/index.html.
  if (*c.failed_file == '\0') {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(text.rfind(temp_.path() + "/ext", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.failed_file)), c.failed_file);
  }
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
}

// password is what the fake FTP device accepts; SetServer always sends the fixture's own password,
// so a different value here fails the login. broken_store names a file whose STOR fails, and
// refused_mkd a folder whose MKD is refused.
FakeFtpOptions Ftp(const char* password, const char* broken_store, const char* refused_mkd) {
  FakeFtpOptions options;
  options.password = password;
  options.broken_store = broken_store;
  options.refused_mkd = refused_mkd;
  return options;
}

// A folder entry named ".." followed by a file. The run must stop at unpacking with
// kUpgradeUnpackFailed (stages 17, 1, 21), before any HTTP or FTP contact.
FirmwareLayout Escaping() { return Package({{true, "..", ""}, {false, "escaped", "x"}}); }

INSTANTIATE_TEST_SUITE_P(
    Runs, FailureTest,
    ::testing::Values(
        FailureCase{"login_refused", [] { return Kind(0); }, Ftp("other", "", ""), {0}, 0, false,
                    upgrade::kUpgradeLoginFailed, {17, 13, 14, 2, 21}, ""},
        FailureCase{"upload_broken", [] { return Kind(0); }, Ftp("secret", "flash.bin", ""), {0}, 0, false,
                    upgrade::kFtpNegativeReply, {17, 13, 14, 2, 6, 7, 21}, "/flash.bin"},
        FailureCase{"package_file_broken", [] { return Package(SmallTree()); }, Ftp("secret", "index.html", ""), {0},
                    0, false, upgrade::kFtpNegativeReply, {17, 1, 13, 14, 2, 3, 6, 7, 20, 7, 20, 20, 7, 21},
                    "/www/index.html"},
        FailureCase{"folder_refused", [] { return Package(SmallTree()); }, Ftp("secret", "", "www"), {0}, 0, false,
                    upgrade::kUpgradeMkdFailed, {17, 1, 13, 14, 2, 3, 6, 7, 20, 7, 20, 20, 21}, ""},
        FailureCase{"path_escape_refused", Escaping, FakeFtpOptions(), {0}, 0, false, upgrade::kUpgradeUnpackFailed, {17, 1, 21},
                    ""},
        FailureCase{"restart_refused", [] { return Package(SmallTree()); }, FakeFtpOptions(), {0}, 0, true,
                    devaccess::kHttpAuthFailed,
                    {17, 1, 13, 14, 2, 3, 6, 7, 20, 7, 20, 20, 7, 20, 7, 20, 8, 21}, ""},
        FailureCase{"device_never_answers", [] { return Kind(0); }, FakeFtpOptions(), {0}, 0, false, upgrade::kUpgradePingError,
                    {17, 13, 14, 2, 6, 7, 20, 8, 9, 10, 21}, ""},
        FailureCase{"no_icmp_socket", [] { return Kind(0); }, FakeFtpOptions(), {0}, upgrade::kUpgradeRawSocketFailed, false,
                    upgrade::kUpgradeRawSocketFailed, {17, 13, 14, 2, 6, 7, 20, 8, 9, 21}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, UnreadableHeaderFailsBeforeAnyWorkingFolder) {
  StartDevice();
  std::string path = files_ / "garbage.bin";
  ASSERT_TRUE(mkfirmware::WriteFile(path, mkfirmware::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  PingScript pings({0});
  // Eight arbitrary bytes give no readable firmware header, and the only stage is the failure.
  EXPECT_EQ(Run(path, pings), upgrade::kUpgradeHeaderUnreadable);
  EXPECT_EQ(log_.Stages(), std::vector<uint32_t>{21});
  // A path to a file that does not exist fails the same way.
  EXPECT_EQ(Run(files_ / "missing.bin", pings), upgrade::kUpgradeHeaderUnreadable);
  // Neither run opened an FTP connection, because the header is read before the device is
  // contacted.
  EXPECT_EQ(ftp_->connections(), 0);
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
}

// Up to 16 devices at once, one thread each, one network service.
TEST_F(UpgradeTest, SixteenParallelRunsShareOneNetworkService) {
  constexpr int kDevices = 16;
  // Each device has its own servers, ping script and log. The unique_ptr keeps each Device at a
  // fixed address, so the pointer a thread holds stays valid while the vector grows.
  struct Device {
    FakeHttpDevice http;
    std::unique_ptr<FakeFtpDevice> ftp = std::make_unique<FakeFtpDevice>();
    PingScript pings{{0, 1}};
    StageLog log;
    int32_t result = -1;
  };
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<Device>());
    devices.back()->http.Set(kCurrentInfoTarget, CurrentInfoReply(devices.back()->ftp->port()));
    devices.back()->http.Set(kRestartTarget, "OK\r\n");
  }
  std::string path = WriteFirmware(Package(SmallTree()));
  std::vector<std::thread> threads;
  for (auto& device : devices) {
    // Each thread captures its own Device pointer by value, and path, service_ and the fixture by
    // reference; all of these outlive the threads because of the joins below.
    threads.emplace_back([&, d = device.get()] {
      UpgradeEnvironment env = Environment(d->pings);
      UpgradeCreateInfo info{kUpgradeVersion, nullptr, 10000, &StageLog::Callback, &d->log, service_.get()};
      UpgradeHandle handle = nullptr;
      if (Upgrade_CreateWith(&handle, &info, env) != 0) return;
      UpgradeServerInfo server{};
      std::strcpy(server.host, "127.0.0.1");
      std::strcpy(server.user, "root");
      std::strcpy(server.password, "secret");
      server.http_port = d->http.port();
      UpgradeStartInfo start{};
      std::strcpy(start.path, path.c_str());
      std::strcpy(start.mac, kMac);
      // Start runs only if the server information was accepted. Otherwise result keeps its -1, and
      // the check after the join reports it.
      if (Upgrade_SetServerInfo(handle, &server) == 0) d->result = Upgrade_Start(handle, &start);
      // Released even when Start was never called.
      Upgrade_Release(handle);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& device : devices) {
    EXPECT_EQ(device->result, 0);
    auto files = device->ftp->Files();
    // Five files: flash.bin, top.txt, etc/empty, www/index.html and www/cgi/run.cgi. Every device
    // started empty, so nothing old remains.
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files["/www/cgi/run.cgi"], std::string(70000, 'r'));
    EXPECT_EQ(device->http.Targets(), (std::vector<std::string>{kCurrentInfoTarget, kRestartTarget}));
  }
  EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
}

TEST_F(UpgradeTest, CreateChecksItsRecord) {
  PingScript pings({0});
  UpgradeEnvironment env = Environment(pings);
  UpgradeHandle handle = nullptr;
  UpgradeCreateInfo info{kUpgradeVersion, nullptr, 5000, &StageLog::Callback, &log_, service_.get()};
  // A null output pointer, a null info record, a null callback or a null service each give
  // kUpgradeInvalid.
  EXPECT_EQ(Upgrade_CreateWith(nullptr, &info, env), upgrade::kUpgradeInvalid);
  EXPECT_EQ(Upgrade_CreateWith(&handle, nullptr, env), upgrade::kUpgradeInvalid);
  UpgradeCreateInfo bad = info;
  bad.callback = nullptr;
  EXPECT_EQ(Upgrade_CreateWith(&handle, &bad, env), upgrade::kUpgradeInvalid);
  bad = info;
  bad.service = nullptr;
  EXPECT_EQ(Upgrade_CreateWith(&handle, &bad, env), upgrade::kUpgradeInvalid);
  bad = info;
  bad.version = 0x02000002;
  // A version word other than kUpgradeVersion gives kUpgradeBadData instead.
  EXPECT_EQ(Upgrade_CreateWith(&handle, &bad, env), upgrade::kUpgradeBadData);
  // None of the failed calls wrote a handle.
  EXPECT_EQ(handle, nullptr);

  // Caller memory holds the instance until release.
  std::vector<std::max_align_t> memory(Upgrade_InstanceSize() / sizeof(std::max_align_t) + 1);
  UpgradeCreateInfo placed = info;
  placed.memory = memory.data();
  ASSERT_EQ(Upgrade_CreateWith(&handle, &placed, env), 0);
  // The handle is the caller's memory itself.
  EXPECT_EQ(static_cast<void*>(handle), placed.memory);
  UpgradeStartInfo start{};
  std::strcpy(start.path, "/nonexistent");
  std::strcpy(start.mac, kMac);
  // Start checks the path and MAC only after server information exists, so the missing file is
  // never reached here.
  EXPECT_EQ(Upgrade_Start(handle, &start), upgrade::kUpgradeInvalid);  // no server information yet
  EXPECT_EQ(Upgrade_Release(handle), 0);
  EXPECT_EQ(Upgrade_Release(handle), upgrade::kUpgradeInvalid);  // the identification word is gone
}

TEST_F(UpgradeTest, EmptyUserLogsInToFtpAsRoot) {
  StartDevice();
  PingScript pings({0, 1});
  UpgradeHandle handle = nullptr;
  ASSERT_EQ(Create(Environment(pings), &handle), 0);
  ASSERT_EQ(SetServer(handle, ""), 0);
  UpgradeStartInfo start{};
  std::strcpy(start.path, WriteFirmware(Kind(0)).c_str());
  std::strcpy(start.mac, kMac);
  EXPECT_EQ(Upgrade_Start(handle, &start), 0);
  // An empty user is sent to FTP as root.
  EXPECT_EQ(ftp_->Commands().at(0), "USER root");
  Upgrade_Release(handle);
}

TEST_F(UpgradeTest, HostMustBeADottedAddress) {
  PingScript pings({0});
  UpgradeHandle handle = nullptr;
  ASSERT_EQ(Create(Environment(pings), &handle), 0);
  UpgradeServerInfo server{};
  std::strcpy(server.host, "camera.local");
  // A name instead of a dotted address is refused, as is a null record.
  EXPECT_EQ(Upgrade_SetServerInfo(handle, &server), upgrade::kUpgradeInvalid);
  EXPECT_EQ(Upgrade_SetServerInfo(handle, nullptr), upgrade::kUpgradeInvalid);
  // Neither refusal sent an HTTP request.
  EXPECT_EQ(http_.Targets(), std::vector<std::string>{});
  Upgrade_Release(handle);
}

TEST_F(UpgradeTest, StartRefusesBadMacTextsAndASecondRun) {
  StartDevice();
  PingScript pings({0, 1});
  UpgradeHandle handle = nullptr;
  ASSERT_EQ(Create(Environment(pings), &handle), 0);
  ASSERT_EQ(SetServer(handle), 0);
  UpgradeStartInfo start{};
  std::strcpy(start.path, WriteFirmware(Kind(0)).c_str());
  // The last one fills the field without a terminator.
  for (std::string mac : {"", "0002d1000005", "0002D100000", "0002D100000G", "00-02-D1-00-0"}) {
    std::memset(start.mac, 0, sizeof start.mac);
    // min keeps the copy inside the field. The memset provides the terminator unless the text
    // fills the whole field.
    std::memcpy(start.mac, mac.data(), std::min(mac.size(), sizeof start.mac));
    EXPECT_EQ(Upgrade_Start(handle, &start), upgrade::kUpgradeInvalid) << mac;
  }
  // None of the refused MAC texts got as far as the FTP device.
  EXPECT_EQ(ftp_->connections(), 0);
  std::strcpy(start.mac, kMac);
  EXPECT_EQ(Upgrade_Start(handle, &start), 0);
  // A handle runs only once: a second Start is refused even after a successful run.
  EXPECT_EQ(Upgrade_Start(handle, &start), upgrade::kUpgradeInvalid);
  EXPECT_EQ(Upgrade_Release(handle), 0);
}

// Where the device information comes from, step by step.
struct InfoCase {
  // status is what SetServer must return. version and reset_flag are what Upgrade_GetDeviceInfo
  // reports afterwards. targets lists the HTTP paths asked, in order, which shows where the search
  // stopped.
  const char* name;
  std::function<void(FakeHttpDevice&, FakeFtpDevice&)> device;
  int32_t status;
  const char* version;
  uint32_t reset_flag;
  bool ftp_port_is_device;  // else 2121 from the text
  std::vector<std::string> targets;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class DeviceInfoQueryTest : public UpgradeTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInfoQueryTest, TriesEachSourceOnlyWhenTheOneBeforeFailed) {
  const InfoCase& c = GetParam();
  FakeFtpDevice ftp;
  c.device(http_, ftp);
  PingScript pings({0});
  UpgradeHandle handle = nullptr;
  ASSERT_EQ(Create(Environment(pings), &handle), 0);
  // SetServer runs the device query, and its code is the code of the last source tried.
  EXPECT_EQ(SetServer(handle), c.status);
  DeviceUpgradeInfo info;
  // Reading the information succeeds even after a failed query; the FTP port is then 0.
  ASSERT_EQ(Upgrade_GetDeviceInfo(handle, &info), 0);
  EXPECT_STREQ(info.firmware_version, c.version);
  EXPECT_EQ(info.reset_flag, c.reset_flag);
  EXPECT_EQ(info.ftp_port, c.status != 0 ? 0u : c.ftp_port_is_device ? ftp.port() : 2121u);
  EXPECT_EQ(http_.Targets(), c.targets);
  Upgrade_Release(handle);
}

// A sectioned text with one <name> line per setting, each followed by its value. Version, install
// flag and FTP port 2121 come from here.
const std::string kConfig =
    "[SYSTEM]\r\n<software version>\r\nIP3121-VVTK-0301a\r\n<install enabled>\r\nNo\r\n"
    "[NETWORK]\r\n<ftp port>\r\n2121\r\n";
const char* kConfigTarget = "/cgi-bin/admin/configfile.cgi";
const char* kParafileTarget = "/setup/parafile.html";

INSTANTIATE_TEST_SUITE_P(
    Sources, DeviceInfoQueryTest,
    ::testing::Values(
        InfoCase{"current_getparam",
                 [](FakeHttpDevice& http, FakeFtpDevice& ftp) {
                   http.Set(kCurrentInfoTarget, CurrentInfoReply(ftp.port()));
                 },
                 0, "FD8134-VVTK-0104a", 1, true, {kCurrentInfoTarget}},
        InfoCase{"older_getparam",
                 [](FakeHttpDevice& http, FakeFtpDevice& ftp) {
                   // The older reply, in key = value form. network_resetip = 1 is expected to come
                   // out as reset_flag 0.
                   http.Set(kOlderInfoTarget, "system_firmwareversion = IP7137-VVTK-0200\r\nnetwork_resetip = 1\r\n"
                                              "network_localftpport = " + std::to_string(ftp.port()) + "\r\n");
                 },
                 0, "IP7137-VVTK-0200", 0, true, {kCurrentInfoTarget, kOlderInfoTarget}},
        InfoCase{"current_reply_with_long_reset_value",
                 [](FakeHttpDevice& http, FakeFtpDevice&) {
                   // A reset value of '00' makes this reply unusable. The search moves on to the
                   // older target, which is not set, and then to the config file, which supplies
                   // the version and port 2121.
                   http.Set(kCurrentInfoTarget, "system_info_firmwareversion='X'\r\nnetwork_resetip='00'\r\n"
                                                "network_ftp_port='21'\r\n");
                   http.Set(kConfigTarget, kConfig);
                 },
                 0, "IP3121-VVTK-0301a", 1, false, {kCurrentInfoTarget, kOlderInfoTarget, kConfigTarget}},
        InfoCase{"parafile",
                 [](FakeHttpDevice& http, FakeFtpDevice&) {
                   // The same config text wrapped in a textarea on a page, reached only after the
                   // config file target gives nothing.
                   http.Set(kParafileTarget,
                            "<html><textarea name=\"cfg\" readonly>" + kConfig + "</textarea></html>");
                 },
                 0, "IP3121-VVTK-0301a", 1, false,
                 {kCurrentInfoTarget, kOlderInfoTarget, kConfigTarget, kParafileTarget}},
        // Nothing on port 21 here: the FTP port comes from the device's page.
        InfoCase{"config_ini_by_ftp",
                 [](FakeHttpDevice& http, FakeFtpDevice& ftp) {
                   // The FTP port is read from the ftpp input on this page, and config.ini is then
                   // fetched over FTP from that port.
                   http.Set("/setup/network.html",
                            "<input name=ftpp value=\"" + std::to_string(ftp.port()) + "\">");
                   ftp.PutFile("/config.ini", "<firmwareversion>\r\nIP2000-VVTK-0100\r\n<resetip>\r\n0\r\n"
                                              "<localftpport>\r\n2121\r\n");
                 },
                 0, "IP2000-VVTK-0100", 1, false,
                 {kCurrentInfoTarget, kOlderInfoTarget, kConfigTarget, kParafileTarget, "/setup/network.html"}},
        InfoCase{"refused_credentials_end_at_the_config_file",
                 [](FakeHttpDevice& http, FakeFtpDevice&) {
                   // A 401 from each of the first three sources ends the search at the config file
                   // with kHttpAuthFailed; the parafile is never asked.
                   for (const char* target : {kCurrentInfoTarget, kOlderInfoTarget, kConfigTarget})
                     http.Set(target, "", "401 Unauthorized");
                 },
                 devaccess::kHttpAuthFailed, "", 0, false, {kCurrentInfoTarget, kOlderInfoTarget, kConfigTarget}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
