// A firmware file that another program shortens or rewrites while an upgrade
// reads it ends that upgrade with an error; the process goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/net_service.h"
#include "upgrade/file_bytes.h"
#include "upgrade/firmware_info.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgrade_status.h"
#include "upgrade_fixture.h"

namespace {

using namespace testing_support;
using mkfirmware::FirmwareLayout;

// The same serial number that CurrentInfoReply puts in the device's info reply.
constexpr const char* kMac = "0002D1000005";

// Only an image of image_bytes 'i' bytes; callers pick kind 0, 1 or 3.
FirmwareLayout SingleFile(int kind, size_t image_bytes) {
  FirmwareLayout layout;
  layout.kind = kind;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.image = std::string(image_bytes, 'i');
  return layout;
}

// The flash bin alone carries 30004 bytes, so cutting the file to 20000 bytes removes at least the
// whole www record.
FirmwareLayout Package() {
  FirmwareLayout layout;
  layout.kind = 2;
  layout.texts = {{1, "FD8134-VVTK-0105a"}};
  layout.flash_bin = std::string("\xDE\x14\x16\xF5", 4) + std::string(30000, 'f');
  layout.entries = {{true, "www", ""}, {false, "index.html", std::string(40000, 'h')}};
  return layout;
}

// truncate both shortens and lengthens; an ASSERT inside this void helper only returns from the
// helper, and the caller's test goes on.
void Resize(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0) << path; }

// The working folder's copy, as the upload reads it.
std::string WorkingCopy(const std::string& temp) {
  // Iteration order is unspecified, so with several files the one returned is not fixed; an empty
  // string means no copy exists yet.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp))
    if (entry.is_regular_file()) return entry.path();
  return "";
}

class ShrinkingFileTest : public ::testing::Test {
 protected:
  // The device answers only the current-info target, pointing at the fake FTP server's port.
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), 0);
    ftp_ = std::make_unique<FakeFtpDevice>();
    http_.Set(kCurrentInfoTarget, CurrentInfoReply(ftp_->port()));
  }

  std::string Write(const FirmwareLayout& layout) {
    std::string path = files_ / "fw.pkg";
    EXPECT_TRUE(mkfirmware::WriteFile(path, mkfirmware::BuildFirmware(layout)));
    return path;
  }

  // One whole run; the device answers pings at once.
  int32_t Run(const std::string& path) {
    // Answered, silent, answered, then answered for every later probe.
    PingScript pings({1, 0, 1});
    UpgradeEnvironment env;
    env.clock = &clock_;
    env.open_probe = pings.Opener();
    env.temp_folder = temp_.path();
    env.config_ftp_port = FreeLoopbackPort();
    // Interface listing always fails with -1, so discovery gets no interfaces.
    env.discovery.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
    UpgradeHandle handle = nullptr;
    UpgradeCreateInfo info{kUpgradeVersion, nullptr, 5000, &StageLog::Callback, &log_, service_.get()};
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
    // Release runs whatever Start returned; Start's code is kept and returned afterwards.
    int32_t rc = Upgrade_Start(handle, &start);
    EXPECT_EQ(Upgrade_Release(handle), 0);
    return rc;
  }

  std::unique_ptr<devaccess::NetService> service_;
  FakeClock clock_;
  StageLog log_;
  FakeHttpDevice http_;
  std::unique_ptr<FakeFtpDevice> ftp_;
  TempFolder files_;
  TempFolder temp_;
};

// One change, applied at the first report of at_stage.
struct ShrinkCase {
  const char* name;
  std::function<FirmwareLayout()> layout;
  uint32_t at_stage;
  // What happens to the file at that stage; firmware is the original,
  // working the copy in the working folder.
  std::function<void(const std::string& firmware, const std::string& working)> change;
  int32_t status;
  bool stored;  // whether any file reached the device
};
// gtest prints the parameter as its name instead of a byte dump.
void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class ShrinkCaseTest : public ShrinkingFileTest, public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(ShrinkCaseTest, TheRunEndsWithAnErrorAndReportsIt) {
  const ShrinkCase& c = GetParam();
  std::string path = Write(c.layout());
  bool changed = false;  // stages are reported one at a time
  log_.OnStage([&](const UpgradeStageRecord& r) {
    // Stage 7 progress is reported many times; changed limits the change to the first report.
    if (r.stage != c.at_stage || changed) return;
    changed = true;
    // At the file-read stage no working copy may exist yet, so WorkingCopy can give an empty
    // string; those cases ignore the second argument.
    c.change(path, WorkingCopy(temp_.path()));
  });
  EXPECT_EQ(Run(path), c.status);
  EXPECT_TRUE(changed);
  auto failures = log_.Records(kUpgradeStageFailure);
  // Exactly one failure report, carrying the same code that Run returned.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].status, c.status);
  // stored only skips this check, since an upload cut midway may already have sent blocks.
  if (!c.stored) {
    EXPECT_TRUE(ftp_->Files().empty());
  }
  // The working folder was emptied all the same.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// Any size change to the original before the copy (cut to half, emptied, or grown to 90000 bytes)
// ends as kUpgradeCopyReadFailed. A cut package fails in unpacking instead. Cutting the working
// copy from 300000 to 100000 bytes during sending also fails as a copy read.
INSTANTIATE_TEST_SUITE_P(
    Changes, ShrinkCaseTest,
    ::testing::Values(
        ShrinkCase{"single_file_cut_to_half_before_the_copy", [] { return SingleFile(0, 50000); },
                   kUpgradeStageFileRead, [](const std::string& f, const std::string&) { Resize(f, 25000); },
                   upgrade::kUpgradeCopyReadFailed, false},
        ShrinkCase{"single_file_emptied_before_the_copy", [] { return SingleFile(3, 50000); },
                   kUpgradeStageFileRead, [](const std::string& f, const std::string&) { Resize(f, 0); },
                   upgrade::kUpgradeCopyReadFailed, false},
        ShrinkCase{"single_file_grown_before_the_copy", [] { return SingleFile(1, 50000); },
                   kUpgradeStageFileRead, [](const std::string& f, const std::string&) { Resize(f, 90000); },
                   upgrade::kUpgradeCopyReadFailed, false},
        ShrinkCase{"package_cut_before_unpacking", Package, kUpgradeStageFileRead,
                   [](const std::string& f, const std::string&) { Resize(f, 20000); }, upgrade::kUpgradeUnpackFailed,
                   false},
        // The upload reads its copy block by block: cut after the first one.
        ShrinkCase{"copy_cut_during_the_upload", [] { return SingleFile(0, 300000); }, kUpgradeStageSending,
                   [](const std::string&, const std::string& w) { Resize(w, 100000); },
                   upgrade::kUpgradeCopyReadFailed, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileBytesTest, KeepsWhatItReadWhenTheFileShrinksAfterwards) {
  TempFolder folder;
  std::string path = folder / "fw.bin";
  std::string content(100000, '\0');
  // i * 7 cut to a char gives varying bytes, so any changed byte shows in the memcmp.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(mkfirmware::WriteFile(path, mkfirmware::Bytes(content.begin(), content.end())));
  upgrade::FileBytes file;
  ASSERT_TRUE(file.Open(path.c_str()));
  // The file is cut to 10 bytes after Open, yet size and content still match all 100000 bytes, so
  // Open keeps its own copy.
  Resize(path, 10);
  // A mapping would fault here; the bytes read stay valid and unchanged.
  ASSERT_EQ(file.size(), content.size());
  EXPECT_EQ(std::memcmp(file.bytes().data(), content.data(), content.size()), 0);
}

TEST(FileBytesTest, RefusesWhatIsNotARegularFile) {
  TempFolder folder;
  upgrade::FileBytes file;
  // A folder and a missing path both fail to open.
  EXPECT_FALSE(file.Open(folder.path().c_str()));
  EXPECT_FALSE(file.Open((folder / "missing.bin").c_str()));
  std::string empty = folder / "empty.bin";
  ASSERT_TRUE(mkfirmware::WriteFile(empty, mkfirmware::Bytes{}));
  // An empty regular file opens with size 0.
  EXPECT_TRUE(file.Open(empty.c_str()));
  EXPECT_EQ(file.size(), 0u);
  upgrade::FirmwareFileInfo info;
  // ReadFirmwareFileInfo on a folder reports kUpgradeNoMemory.
  EXPECT_EQ(upgrade::ReadFirmwareFileInfo(folder.path().c_str(), &info), upgrade::kUpgradeNoMemory);
}

}  // namespace
