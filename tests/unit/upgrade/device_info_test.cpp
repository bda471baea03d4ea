/*
 * Table-driven tests for three parsers of device data: a getparam reply in the current or older
 * naming, a tagged config file, and an FTP directory listing. Each row carries a name, used both
 * as the test-name suffix and, through PrintTo, in failure output. The rows give the expected
 * return value and the fields expected afterwards. Failing rows expect empty texts and zero
 * numbers, so they also pin down what a failed parse leaves in the struct.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "upgrade/device_info.h"
#include "upgrade/ftp_listing.h"

namespace {

using upgrade::GetparamForm;

// One getparam reply, the naming form to parse it with, the expected result, and the fields
// expected after parsing; version and serial are compared as C strings.
struct GetparamCase {
  const char* name;
  GetparamForm form;
  std::string reply;
  bool ok;
  const char* version;
  uint32_t reset_flag;
  uint32_t ftp_port;
  const char* serial;
};
// gtest prints a parameter through this overload, so a failure names the row instead of dumping
// its bytes.
void PrintTo(const GetparamCase& c, std::ostream* os) { *os << c.name; }

class GetparamInfoTest : public ::testing::TestWithParam<GetparamCase> {};

TEST_P(GetparamInfoTest, Parse) {
  const auto& c = GetParam();
  DeviceUpgradeInfo info;
  // Fields are checked whether or not parsing succeeded.
  EXPECT_EQ(upgrade::ParseGetparamDeviceInfo(c.reply, c.form, info), c.ok);
  EXPECT_STREQ(info.firmware_version, c.version);
  EXPECT_EQ(info.reset_flag, c.reset_flag);
  EXPECT_EQ(info.ftp_port, c.ftp_port);
  EXPECT_STREQ(info.serial_number, c.serial);
}

// Rows show that reset_flag inverts resetip: '0' gives 1 and '1' gives 0. An absent serial still
// parses, as empty. Lines may end in LF alone. The older form takes blanks around '=' and no
// quotes. Names from the other form are not found. resetip must be one character, and the port
// must be a number from 1 to 65535. The version is required. Texts that are too long are cut
// rather than rejected, keeping a leading part.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetparamInfoTest,
    ::testing::Values(
        GetparamCase{"current", GetparamForm::kCurrent,
                     "system_info_firmwareversion='FD8134-VVTK-0104a'\r\nnetwork_resetip='0'\r\n"
                     "network_ftp_port='21'\r\nsystem_info_serialnumber='0002D1000005'\r\n",
                     true, "FD8134-VVTK-0104a", 1, 21, "0002D1000005"},
        GetparamCase{"current_reset_kept", GetparamForm::kCurrent,
                     "system_info_firmwareversion='V'\nnetwork_resetip='1'\nnetwork_ftp_port='2121'\n", true, "V", 0,
                     2121, ""},
        GetparamCase{"older_blanks_around_equals", GetparamForm::kOlder,
                     "system_firmwareversion = IP7137-VVTK-0200\r\nnetwork_resetip = 0\r\n"
                     "network_localftpport = 21\r\nsystem_serialnumber = 123\r\n",
                     true, "IP7137-VVTK-0200", 1, 21, "123"},
        GetparamCase{"older_names_not_current", GetparamForm::kCurrent,
                     "system_firmwareversion='V'\r\nnetwork_resetip='0'\r\nnetwork_localftpport='21'\r\n", false, "",
                     0, 0, ""},
        GetparamCase{"reset_two_characters", GetparamForm::kCurrent,
                     "system_info_firmwareversion='V'\r\nnetwork_resetip='00'\r\nnetwork_ftp_port='21'\r\n", false,
                     "", 0, 0, ""},
        GetparamCase{"port_zero", GetparamForm::kCurrent,
                     "system_info_firmwareversion='V'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='0'\r\n", false, "",
                     0, 0, ""},
        GetparamCase{"port_too_big", GetparamForm::kCurrent,
                     "system_info_firmwareversion='V'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='65536'\r\n", false,
                     "", 0, 0, ""},
        GetparamCase{"port_not_a_number", GetparamForm::kCurrent,
                     "system_info_firmwareversion='V'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='2x'\r\n", false, "",
                     0, 0, ""},
        GetparamCase{"no_version", GetparamForm::kCurrent, "network_resetip='0'\r\nnetwork_ftp_port='21'\r\n", false,
                     "", 0, 0, ""},
        // A longer name that starts like a wanted one is another name.
        GetparamCase{"prefix_names_differ", GetparamForm::kCurrent,
                     "system_info_firmwareversion_x='A'\r\nsystem_info_firmwareversion='B'\r\nnetwork_resetip='0'\r\n"
                     "network_ftp_port='21'\r\n",
                     true, "B", 1, 21, ""},
        GetparamCase{"long_texts_cut", GetparamForm::kCurrent,
                     "system_info_firmwareversion='" + std::string(40, 'v') + "'\r\nnetwork_resetip='0'\r\n"
                     "network_ftp_port='21'\r\nsystem_info_serialnumber='" + std::string(100, 's') + "'\r\n",
                     true, "vvvvvvvvvvvvvvvvvvv", 1, 21,
                     "sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss"}),
    [](const auto& info) { return std::string(info.param.name); });

// One config file text with the expected result; this form has no serial field to check.
struct ConfigCase {
  const char* name;
  std::string config;
  bool ok;
  const char* version;
  uint32_t reset_flag;
  uint32_t ftp_port;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigInfoTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigInfoTest, Parse) {
  const auto& c = GetParam();
  DeviceUpgradeInfo info;
  // Fields are checked after failures too, as for getparam replies.
  EXPECT_EQ(upgrade::ParseConfigDeviceInfo(c.config, info), c.ok);
  EXPECT_STREQ(info.firmware_version, c.version);
  EXPECT_EQ(info.reset_flag, c.reset_flag);
  EXPECT_EQ(info.ftp_port, c.ftp_port);
}

// Three tag sets are accepted. The first maps resetip '0' to flag 1. In the later sets the
// install-enabled answer decides the flag: NO and No give 1, Yes gives 0, and any other word
// fails. A broken first set falls through to a later one. Every tag and value must end in CRLF, so
// LF-only text, a last value without a line end, or an empty file fails.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigInfoTest,
    ::testing::Values(
        ConfigCase{"first_set", "<firmwareversion>\r\nV1\r\n<resetip>\r\n0\r\n<localftpport>\r\n21\r\n", true, "V1", 1,
                   21},
        ConfigCase{"second_set_no", "<software version>\r\nV2\r\n<install enabled>\r\nNO\r\n<ftp port>\r\n2121\r\n",
                   true, "V2", 1, 2121},
        ConfigCase{"second_set_yes", "<software version>\r\nV2\r\n<install enabled>\r\nYes\r\n<ftp port>\r\n21\r\n",
                   true, "V2", 0, 21},
        ConfigCase{"third_set",
                   "<software version>\r\nV3\r\n<install enabled>\r\nNo\r\n<local ftp port>\r\n2100\r\n", true, "V3",
                   1, 2100},
        // An invalid first set does not stop the later ones.
        ConfigCase{"first_invalid_second_valid",
                   "<firmwareversion>\r\nV1\r\n<resetip>\r\n00\r\n<localftpport>\r\n21\r\n"
                   "<software version>\r\nV2\r\n<install enabled>\r\nNo\r\n<ftp port>\r\n22\r\n",
                   true, "V2", 1, 22},
        ConfigCase{"install_enabled_other", "<software version>\r\nV\r\n<install enabled>\r\nmaybe\r\n<ftp port>\r\n21\r\n",
                   false, "", 0, 0},
        ConfigCase{"lf_only_lines", "<firmwareversion>\nV1\n<resetip>\n0\n<localftpport>\n21\n", false, "", 0, 0},
        ConfigCase{"value_without_line_end", "<firmwareversion>\r\nV1\r\n<resetip>\r\n0\r\n<localftpport>\r\n21",
                   false, "", 0, 0},
        ConfigCase{"empty", "", false, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListingCase {
  const char* name;
  std::string listing;
  // Expected entries in listing order, as a name and whether it is a folder.
  std::vector<std::pair<std::string, bool>> entries;  // name, folder
};
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class FtpListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(FtpListingTest, Entries) {
  std::vector<std::pair<std::string, bool>> got;
  // Reducing each entry to a pair lets EXPECT_EQ print both whole lists on a mismatch.
  for (const auto& e : upgrade::ParseFtpListing(GetParam().listing)) got.emplace_back(e.name, e.folder);
  EXPECT_EQ(got, GetParam().entries);
}

// Unix long lines keep names with spaces whole and drop "." and "..". A symbolic link counts as a
// file named before " -> ". MS-DOS lines mark folders with <DIR>. Short, blank or unknown lines,
// and names containing '/', produce no entry.
INSTANTIATE_TEST_SUITE_P(
    Listings, FtpListingTest,
    ::testing::Values(
        ListingCase{"unix",
                    "total 8\r\ndrwxr-xr-x 2 root root 0 Jan  1 00:00 cgi\r\n"
                    "-rw-r--r-- 1 root root 12 Jan  1  2020 index file.html\r\n"
                    "drwxr-xr-x 2 root root 0 Jan  1 00:00 .\r\ndrwxr-xr-x 2 root root 0 Jan  1 00:00 ..\r\n",
                    {{"cgi", true}, {"index file.html", false}}},
        ListingCase{"link_is_deleted_not_entered", "lrwxrwxrwx 1 root root 4 Jan  1 00:00 www -> /tmp\n",
                    {{"www", false}}},
        ListingCase{"msdos", "01-01-20  12:00AM       <DIR>          web\r\n01-01-20  12:00AM  1234 a.bin\r\n",
                    {{"web", true}, {"a.bin", false}}},
        ListingCase{"short_and_unknown_lines", "drwx 2 root\r\n\r\nhello world\r\n-rw 1 a b 2 Jan 1 00:00\r\n", {}},
        ListingCase{"name_with_slash_left_out", "-rw-r--r-- 1 root root 1 Jan  1 00:00 a/b\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
