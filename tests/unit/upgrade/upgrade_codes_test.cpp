// The run's own failure codes, each provoked by what the device's FTP
// server refuses or by the PC's file system, and reported once as stage 21
// with an emptied temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/net_service.h"
#include "upgrade/upgrade.h"
#include "upgrade_fixture.h"

namespace {

using namespace testing_support;
using mkfirmware::FirmwareLayout;

// Matches the serial number in CurrentInfoReply.
constexpr const char* kMac = "0002D1000005";

// Kind 0 with a 30005-byte image, larger than the 4096-byte file size limit used below.
FirmwareLayout SingleImage() {
  FirmwareLayout layout;
  layout.kind = 0;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.image = "IMAGE" + std::string(30000, 'i');
  return layout;
}

// A package with a top file, a folder holding a subfolder, then another folder.
FirmwareLayout Package() {
  FirmwareLayout layout;
  layout.kind = 2;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.flash_bin = std::string("\xDE\x14\x16\xF5", 4) + std::string(5000, 'f');
  // This order sets the FTP walk: top.txt at the root, then www with index.html and subfolder cgi
  // holding run.cgi, then etc with conf. The tests below count on etc coming last.
  layout.entries = {{false, "top.txt", "top"},   {true, "www", ""},   {false, "index.html", "<html/>"},
                    {true, "www/cgi", ""},         {false, "run.cgi", "r"}, {true, "etc", ""},
                    {false, "conf", "c"}};
  return layout;
}

// The file size limit of this process, lowered for one test and put back.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing us
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    // ok_ stays false when the lower limit could not be set, and callers ASSERT on it before
    // relying on the limit.
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // Restores both even when ok_ is false; saved_ holds the limit read at construction.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

// log_ is a pointer so a test looping over cases can start each case with a fresh log; Run hands
// the current one to the upgrade.
class UpgradeCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), 0);
  }

  // Each test sets its own FTP behaviour; the HTTP side answers the info request with that
  // server's port and the restart request with OK.
  void StartDevice(FakeFtpOptions ftp) {
    ftp_ = std::make_unique<FakeFtpDevice>(std::move(ftp));
    http_.Set(kCurrentInfoTarget, CurrentInfoReply(ftp_->port()));
    http_.Set(kRestartTarget, "OK\r\n");
  }

  std::string WriteFirmware(const FirmwareLayout& layout) {
    std::string path = files_ / "fw.pkg";
    EXPECT_TRUE(mkfirmware::WriteFile(path, mkfirmware::BuildFirmware(layout)));
    return path;
  }

  // Create, server information, start, release; the device answers pings.
  int32_t Run(const std::string& path, const std::string& temp_folder) {
    PingScript pings({1, 0, 1});
    UpgradeEnvironment env;
    env.clock = &clock_;
    env.open_probe = pings.Opener();
    // The folder comes from the caller so a test can point at one that does not exist;
    // ExpectReportedOnce still checks temp_.
    env.temp_folder = temp_folder;
    env.discovery.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
    UpgradeCreateInfo info{kUpgradeVersion, nullptr, 5000, &StageLog::Callback, log_.get(), service_.get()};
    UpgradeHandle handle = nullptr;
    EXPECT_EQ(Upgrade_CreateWith(&handle, &info, env), 0);
    UpgradeServerInfo server{};
    std::strcpy(server.host, "127.0.0.1");
    std::strcpy(server.user, "root");
    std::strcpy(server.password, "secret");
    server.http_port = http_.port();
    EXPECT_EQ(Upgrade_SetServerInfo(handle, &server), 0);
    UpgradeStartInfo start{};
    std::strcpy(start.path, path.c_str());
    std::strcpy(start.mac, kMac);
    int32_t rc = Upgrade_Start(handle, &start);
    EXPECT_EQ(Upgrade_Release(handle), 0);
    return rc;
  }

  // One failure report carrying the code, and nothing left behind.
  void ExpectReportedOnce(int32_t status) {
    auto failures = log_->Records(kUpgradeStageFailure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].status, status);
    // Checks temp_ itself, even when Run was given another folder.
    EXPECT_EQ(TempFolder::Tree(temp_.path()), std::vector<std::string>{});
  }

  std::vector<std::string> FtpCommands() const {
    std::vector<std::string> out;
    for (const auto& line : ftp_->Commands())
      if (line.rfind("TYPE", 0) != 0 && line != "PASV") out.push_back(line);
    return out;
  }

  std::unique_ptr<devaccess::NetService> service_;
  FakeClock clock_;
  std::unique_ptr<StageLog> log_ = std::make_unique<StageLog>();
  FakeHttpDevice http_;
  std::unique_ptr<FakeFtpDevice> ftp_;
  TempFolder files_;
  TempFolder temp_;
};

FakeFtpOptions Refusing(const char* cwd) {
  FakeFtpOptions options;
  // The fake FTP server refuses CWD with exactly this argument.
  options.refused_cwd = cwd;
  return options;
}

// An earlier package left a folder the device will not remove: a file sits
// in a subfolder that its listing does not show.
TEST_F(UpgradeCodesTest, RemovingTheOldPackageFails) {
  StartDevice(FakeFtpOptions());
  ftp_->PutFolder("/www");
  ftp_->PutFile("/www/old.html", "old");
  ftp_->PutFile("/www/hidden/stuck", "x");
  // Removal deletes only what LIST shows, so RMD www fails on the hidden subfolder. CWD etc is
  // followed by CWD www with no CWD .. between, so a folder the device lacks is not treated as
  // entered.
  EXPECT_EQ(Run(WriteFirmware(Package()), temp_.path()), upgrade::kUpgradeRemoveFailed);
  // 21 is the failure report.
  EXPECT_EQ(log_->Stages(), (std::vector<uint32_t>{17, 1, 13, 14, 2, 3, 21}));
  EXPECT_EQ(FtpCommands(), (std::vector<std::string>{"USER root", "PASS ****", "DELE top.txt", "CWD etc", "CWD www",
                                                     "LIST", "DELE old.html", "CWD ..", "RMD www"}));
  ExpectReportedOnce(upgrade::kUpgradeRemoveFailed);
}

TEST_F(UpgradeCodesTest, NoWorkingFolderFailsTheCopy) {
  StartDevice(FakeFtpOptions());
  EXPECT_EQ(Run(WriteFirmware(SingleImage()), temp_ / "no-such-folder"), upgrade::kUpgradeCopyOpenFailed);
  EXPECT_EQ(log_->Stages(), (std::vector<uint32_t>{17, 21}));
  // No FTP connection is made, because the copy to the working folder comes first.
  EXPECT_EQ(ftp_->connections(), 0);
  ExpectReportedOnce(upgrade::kUpgradeCopyOpenFailed);
}

// The file changes after its header was read: gone, or a folder now.
TEST_F(UpgradeCodesTest, FirmwareFileThatCannotBeCopied) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> after_header;
    int32_t status;
  };
  const Case cases[] = {
      {"removed", [](const std::string& path) { std::filesystem::remove(path); }, upgrade::kUpgradeCopyOpenFailed},
      {"a folder now",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       upgrade::kUpgradeCopyReadFailed},
  };
  StartDevice(FakeFtpOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log per case, so stages and failures from the previous case are not counted.
    log_ = std::make_unique<StageLog>();
    // remove_all, since the folder case leaves a directory at this path.
    std::filesystem::remove_all(files_ / "fw.pkg");
    std::string path = WriteFirmware(SingleImage());
    log_->OnStage([&](const UpgradeStageRecord& record) {
      // Fires on the file-read report, after the header was read and before the copy opens the
      // file.
      if (record.stage == kUpgradeStageFileRead) c.after_header(path);
    });
    EXPECT_EQ(Run(path, temp_.path()), c.status);
    EXPECT_EQ(log_->Stages(), (std::vector<uint32_t>{17, 21}));
    ExpectReportedOnce(c.status);
  }
  // Neither case reached the device.
  EXPECT_EQ(ftp_->connections(), 0);
}

TEST_F(UpgradeCodesTest, WriteFailureWhileCopying) {
  StartDevice(FakeFtpOptions());
  std::string path = WriteFirmware(SingleImage());
  int32_t rc;
  {
    FileSizeLimit limit(4096);  // the 30 KB image does not fit
    ASSERT_TRUE(limit.ok());
    // The limit lasts only for this run; the checks after it write without it.
    rc = Run(path, temp_.path());
  }
  EXPECT_EQ(rc, upgrade::kUpgradeCopyWriteFailed);
  EXPECT_EQ(log_->Stages(), (std::vector<uint32_t>{17, 21}));
  ExpectReportedOnce(upgrade::kUpgradeCopyWriteFailed);
}

// The walk goes back up from etc before it makes www: that CWD ".." is refused.
TEST_F(UpgradeCodesTest, GoingBackUpIsRefused) {
  StartDevice(Refusing(".."));
  EXPECT_EQ(Run(WriteFirmware(Package()), temp_.path()), upgrade::kUpgradeChdirFailed);
  std::vector<std::string> commands = FtpCommands();
  ASSERT_GE(commands.size(), 3u);
  // The last three commands: conf is stored in etc, then CWD .. is refused before www is made.
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            (std::vector<std::string>{"CWD etc", "STOR conf", "CWD .."}));
  // www was never created on the device.
  EXPECT_EQ(ftp_->Folders().count("/www"), 0u);
  ExpectReportedOnce(upgrade::kUpgradeChdirFailed);
}

TEST_F(UpgradeCodesTest, EnteringTheNewFolderIsRefused) {
  StartDevice(Refusing("www"));
  EXPECT_EQ(Run(WriteFirmware(Package()), temp_.path()), upgrade::kUpgradeCwdNewFailed);
  std::vector<std::string> commands = FtpCommands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
            (std::vector<std::string>{"MKD www", "CWD www"}));
  EXPECT_EQ(ftp_->Files().count("/www/index.html"), 0u);
  ExpectReportedOnce(upgrade::kUpgradeCwdNewFailed);
}

}  // namespace
