// The list of found devices that the shells' completion reads.
#include "cli/device_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;

// Every list that is written begins with this line, even when it holds no devices.
constexpr const char* kHeader = "# snav: the devices of the last search: ADDRESS MAC PROTOCOL\n";

// lines holds the expected text that follows the header.
struct FormatCase {
  const char* name;
  std::vector<cli::CachedDevice> devices;
  std::string lines;  // after the header
};

class DeviceCacheFormat : public ::testing::TestWithParam<FormatCase> {};

// The whole output is compared at once: header plus lines.
TEST_P(DeviceCacheFormat, Lines) { EXPECT_EQ(cli::FormatDeviceCache(GetParam().devices), kHeader + GetParam().lines); }

// Port 80 is left out, and any other port is written as address:port. An empty MAC is written as
// "-". Colon and plain 12-digit MACs become upper-case pairs joined by dashes. Input order is
// kept. An entry is dropped on its own, without affecting the others, when its address has extra
// text or a line break, its MAC is not six bytes, its port is outside 1..65535, or its protocol is
// neither native nor onvif.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceCacheFormat,
    ::testing::Values(
        FormatCase{"Empty", {}, ""},
        FormatCase{"NativeOnDefaultPort",
                   {{"192.168.0.50", 80, "00-02-D1-11-22-33", "native"}},
                   "192.168.0.50 00-02-D1-11-22-33 native\n"},
        FormatCase{"OtherPortKept",
                   {{"192.168.0.51", 8080, "00-02-D1-11-22-34", "native"}},
                   "192.168.0.51:8080 00-02-D1-11-22-34 native\n"},
        FormatCase{"OnvifWithoutMac", {{"10.20.0.7", 8000, "", "onvif"}}, "10.20.0.7:8000 - onvif\n"},
        FormatCase{"MacWrittenWithDashes",
                   {{"10.20.0.8", 80, "02:4c:5a:00:00:07", "onvif"}},
                   "10.20.0.8 02-4C-5A-00-00-07 onvif\n"},
        FormatCase{"OrderKept",
                   {{"192.168.0.60", 80, "", "onvif"}, {"192.168.0.50", 80, "0002D1112233", "native"}},
                   "192.168.0.60 - onvif\n192.168.0.50 00-02-D1-11-22-33 native\n"},
        // A device's own texts never reach a shell: only what parses is kept.
        FormatCase{"ShellTextAsAddressLeftOut",
                   {{"$(touch /tmp/x)", 80, "", "onvif"}, {"192.168.0.9", 80, "", "onvif"}},
                   "192.168.0.9 - onvif\n"},
        FormatCase{"LineBreakInAddressLeftOut", {{"192.168.0.9\n10.0.0.1", 80, "", "onvif"}}, ""},
        FormatCase{"TrailingTextLeftOut", {{"192.168.0.9 x", 80, "", "native"}}, ""},
        FormatCase{"BadMacLeftOut", {{"192.168.0.9", 80, "00-02-D1-11-22", "native"}}, ""},
        FormatCase{"PortOutOfRangeLeftOut",
                   {{"192.168.0.9", 0, "", "onvif"}, {"192.168.0.9", 65536, "", "onvif"}},
                   ""},
        FormatCase{"UnknownProtocolLeftOut", {{"192.168.0.9", 80, "", "upnp"}}, ""}),
    test_support::CaseName());

// This reads the whole file as one string, or an empty one if the file cannot be opened.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch folder and the environment variables a test sets, put back after.
class DeviceCacheFile : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder. XDG_CACHE_HOME and HOME
  // are saved, as nullopt when unset, so that TearDown can put them back.
  void SetUp() override {
    char dir[] = "/tmp/snav-device-cache-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    for (const char* name : {"XDG_CACHE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // The owner's rights are added back to root_ so that remove_all can delete everything under it.
  void TearDown() override {
    for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  // This returns the permission bits, including setuid, setgid and sticky, with the file-type bits
  // masked off.
  static mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The path is XDG_CACHE_HOME/snav/devices only when that variable is an absolute path. An unset,
// empty or relative value falls back to HOME/.cache/snav/devices. With neither variable set, the
// path is empty.
TEST_F(DeviceCacheFile, PathFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string path;
  };
  for (const Case& c : {Case{"/x/cache", "/home/u", "/x/cache/snav/devices"},
                        Case{std::nullopt, "/home/u", "/home/u/.cache/snav/devices"},
                        Case{"", "/home/u", "/home/u/.cache/snav/devices"},
                        // a relative XDG_CACHE_HOME is to be ignored
                        Case{"cache", "/home/u", "/home/u/.cache/snav/devices"},
                        Case{std::nullopt, std::nullopt, ""}}) {
    // The conditional is used only for its effect on the environment.
    c.xdg ? setenv("XDG_CACHE_HOME", c.xdg->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
    EXPECT_EQ(cli::DeviceCachePath(), c.path) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// Missing folders are created with mode 0700 at each level. A second write replaces the list
// rather than appending, and leaves no other file in the folder.
TEST_F(DeviceCacheFile, MakesPrivateFoldersAndReplacesTheList) {
  const fs::path cache = root_ / "cache";
  const fs::path path = cache / "snav" / "devices";
  ASSERT_TRUE(cli::WriteDeviceCache(path, {{"192.168.0.50", 80, "0002D1112233", "native"}}));
  EXPECT_EQ(Mode(cache), 0700u);
  EXPECT_EQ(Mode(cache / "snav"), 0700u);
  EXPECT_EQ(ReadAll(path), std::string(kHeader) + "192.168.0.50 00-02-D1-11-22-33 native\n");

  ASSERT_TRUE(cli::WriteDeviceCache(path, {{"10.20.0.7", 8000, "", "onvif"}}));
  EXPECT_EQ(ReadAll(path), std::string(kHeader) + "10.20.0.7:8000 - onvif\n");
  // no temporary file left beside it
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache / "snav")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"devices"});
}

// An existing folder keeps its 0755 mode. An empty list writes only the header.
TEST_F(DeviceCacheFile, ExistingFolderKeepsItsMode) {
  const fs::path folder = root_ / "snav";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(cli::WriteDeviceCache(folder / "devices", {}));
  EXPECT_EQ(Mode(folder), 0755u);
  EXPECT_EQ(ReadAll(folder / "devices"), kHeader);
}

// Failures come back as false, not as exceptions. Here a regular file stands where a folder is
// needed, and a relative path is also refused.
TEST_F(DeviceCacheFile, UnwritablePlaceIsReportedNotThrown) {
  // a file where the folder should be
  std::ofstream(root_ / "cache") << "x";
  EXPECT_FALSE(cli::WriteDeviceCache(root_ / "cache" / "snav" / "devices", {}));
  EXPECT_FALSE(cli::WriteDeviceCache("devices", {}));
  // The locked-folder check is skipped for root, since root is not stopped by permission bits.
  // With read and exec rights only, the write fails and the previous list is left intact.
  if (geteuid() != 0) {
    // a folder that may not be written: the old list stays
    const fs::path folder = root_ / "locked";
    ASSERT_TRUE(cli::WriteDeviceCache(folder / "devices", {{"192.168.0.50", 80, "", "native"}}));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(cli::WriteDeviceCache(folder / "devices", {}));
    EXPECT_EQ(ReadAll(folder / "devices"), std::string(kHeader) + "192.168.0.50 - native\n");
    // Write rights are restored so that TearDown can remove the folder.
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// RememberDevices writes to the path taken from XDG_CACHE_HOME. It lists native devices before
// ONVIF ones, writes an http_port of 0 as port 80 (no suffix), and gives the ONVIF device, which
// has no MAC, a "-".
TEST_F(DeviceCacheFile, RememberDevicesWritesWhatTheSearchFound) {
  setenv("XDG_CACHE_HOME", (root_ / "xdg").c_str(), 1);
  FoundDevice native{};
  // snprintf is bounded by the array's size and always ends the fixed-size ip field with a NUL.
  std::snprintf(native.ip, sizeof native.ip, "%s", "192.168.0.50");
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, 0x33};
  std::copy(mac, mac + 6, native.mac);
  native.http_port = 0;  // not said: 80
  devaccess::onvif::DiscoveredDevice onvif;
  onvif.address = "192.168.0.60";
  onvif.port = 8080;
  cli::RememberDevices({native}, {onvif});
  EXPECT_EQ(ReadAll(root_ / "xdg" / "snav" / "devices"),
            std::string(kHeader) + "192.168.0.50 00-02-D1-11-22-33 native\n192.168.0.60:8080 - onvif\n");
}

}  // namespace
