// snav inventory's CSV and text table: device texts must not add columns,
// rows or formulas, and every device stays in the output.
#include "cli/inventory_report.h"
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using cli::InventoryEntry;
using cli::InventoryStatus;

const std::string kCamara = "C\xC3\xA2mara";        // UTF-8, kept as it is
const std::string kBroken = "caf\xE9!";             // Latin-1 byte: not UTF-8
const std::string kReplaced = "caf\xEF\xBF\xBD!";  // ... becomes U+FFFD
// A comma, a quote, a line feed and a formula in one host name.
const std::string kHostile = "=HYPERLINK(\"http://x\"),1\nB";

// RFC 4180 records as a spreadsheet reads them (quoted fields may hold
// commas, doubled quotes and line breaks), written here independently of
// the writer under test.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Only a CR LF outside quotes ends a record. A bare line feed or carriage return outside quotes
  // stays inside the field, so a row that splits where it should not shows up as a wrong field
  // count, not as an extra record.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one literal quote, and the second one is
      // skipped. For example, "say ""hi""" reads back as say "hi".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // A parse that ends inside quotes, or with a record that has no closing CR LF, fails the test.
  // The unfinished record is not returned.
  EXPECT_FALSE(quoted) << "an open quote at the end";
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record lacks its CR LF";
  return records;
}

InventoryEntry Entry(const std::string& mac_tail, InventoryStatus status, int32_t code) {
  InventoryEntry e;
  e.mac = "00-02-D1-11-22-" + mac_tail;
  e.address = "192.168.0." + std::to_string(std::stoi(mac_tail, nullptr, 16));
  e.model = "ORNX-QD1234";
  e.http_port = 80;
  e.status = status;
  e.code = code;
  return e;
}

// The tests index output rows by position. Row 1 is the UTF-8 name, row 2 is the hostile texts,
// and rows 3 to 5 are refused, unreachable and error. Reordering this list breaks those lookups.
std::vector<InventoryEntry> Devices() {
  InventoryEntry ok = Entry("33", InventoryStatus::kOk, 0);
  ok.firmware = "FD7131-ORNX-0100";
  ok.hostname = kCamara;
  ok.network = "fixed";
  ok.rtsp_port = 554;
  ok.rtp_video_port = 5556;
  ok.rtp_audio_port = 5558;
  ok.ddns = true;
  ok.ddns_host = "cam9.example";
  ok.wireless = true;
  ok.wireless_mode = "adhoc";
  ok.ssid = "lab, 2nd floor";
  InventoryEntry hostile = Entry("34", InventoryStatus::kOk, 0);
  hostile.firmware = "+1-0100";
  hostile.hostname = kHostile;
  hostile.network = "pppoe";
  hostile.upnp_forwarding = true;
  hostile.ssid = kBroken;  // no wireless: the ssid is still written as given
  // These codes are above INT32_MAX, so they are cast to int32_t. The writers are expected to
  // print them back as eight uppercase hex digits.
  return {ok, hostile, Entry("35", InventoryStatus::kRefused, static_cast<int32_t>(0x80090009)),
          Entry("36", InventoryStatus::kUnreachable, static_cast<int32_t>(0x80090008)),
          Entry("37", InventoryStatus::kError, static_cast<int32_t>(0x80006009))};
}

// An ONVIF camera read whole: what it lacks is set here all the same, so
// that the writers must leave it out rather than show it.
InventoryEntry OnvifCamera() {
  // The MAC is replaced after Entry has already set the address from the tail "3D" (61), so the
  // camera sits at 192.168.0.61.
  InventoryEntry e = Entry("3D", InventoryStatus::kOk, 0);
  e.mac = "02-4C-5A-00-00-3D";
  e.protocol = "onvif";
  e.manufacturer = "=Lumenza";
  e.model = "LZ-100";
  e.firmware = "1.0.0";
  e.hostname = "onvif-61";
  e.network = "fixed";
  e.rtsp_port = 554;
  e.upnp_forwarding = true;
  e.ddns = true;
  e.ddns_host = "x";
  e.wireless = true;
  e.wireless_mode = "adhoc";
  e.ssid = "lab";
  return e;
}

// Every field is quoted and inner quotes are doubled. A leading =, +, - or @ gets an apostrophe,
// also when a tab or CR comes first. Invalid bytes become U+FFFD before that check, so "\xE9=1" no
// longer starts with = and gets no apostrophe.
TEST(CliInventory, CsvFieldsAreQuotedAndDefused) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "cam-1", "\"cam-1\""},
      {"empty", "", "\"\""},
      {"comma", "a,b", "\"a,b\""},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"CR LF", "a\r\nb", "\"a\r\nb\""},
      {"formula =", "=1+2", "\"'=1+2\""},
      {"formula +", "+1", "\"'+1\""},
      {"formula -", "-1", "\"'-1\""},
      {"formula @", "@SUM(A1)", "\"'@SUM(A1)\""},
      {"formula after tab", "\t=1", "\"'\t=1\""},
      {"formula after CR", "\r=1", "\"'\r=1\""},
      {"= inside", "a=b", "\"a=b\""},
      {"all at once", kHostile, "\"'=HYPERLINK(\"\"http://x\"\"),1\nB\""},
      {"utf-8", kCamara, "\"" + kCamara + "\""},
      {"invalid utf-8", kBroken, "\"" + kReplaced + "\""},
      {"invalid byte before =", "\xE9=1", "\"\xEF\xBF\xBD=1\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::CsvText(c.in), c.out) << c.name;
}

TEST(CliInventory, CsvDocument) {
  // The column order is fixed here: twenty columns, with protocol and manufacturer last. Every
  // expected row below must match it.
  const std::string header =
      "mac,address,model,firmware,hostname,network,http_port,rtsp_port,rtp_video_port,rtp_audio_port,"
      "upnp_forwarding,ddns,ddns_host,wireless,wireless_mode,ssid,status,code,protocol,manufacturer\r\n";
  // With no devices, the document is the header line alone.
  EXPECT_EQ(cli::InventoryCsv({}), header);

  // A device whose settings were not read keeps its http_port (80). Its read texts are empty
  // quoted fields, its ports are 0 and its flags are false. The network and wireless_mode columns
  // stay unquoted, so they are blank.
  const std::string not_read = ",\"\",\"\",,80,0,0,0,false,false,\"\",false,,\"\",";
  // The fixed-word columns network, wireless_mode, status and protocol are written unquoted. Every
  // device text goes through CsvText, so firmware "+1-0100" gains an apostrophe and the invalid
  // ssid byte becomes U+FFFD even without wireless.
  const std::string expected =
      header +
      "\"00-02-D1-11-22-33\",\"192.168.0.51\",\"ORNX-QD1234\",\"FD7131-ORNX-0100\",\"" + kCamara +
      "\",fixed,80,554,5556,5558,false,true,\"cam9.example\",true,adhoc,\"lab, 2nd floor\",ok,0x00000000,native,\"\"\r\n"
      "\"00-02-D1-11-22-34\",\"192.168.0.52\",\"ORNX-QD1234\",\"'+1-0100\","
      "\"'=HYPERLINK(\"\"http://x\"\"),1\nB\",pppoe,80,0,0,0,true,false,\"\",false,,\"" + kReplaced +
      "\",ok,0x00000000,native,\"\"\r\n"
      "\"00-02-D1-11-22-35\",\"192.168.0.53\",\"ORNX-QD1234\"" + not_read + "refused,0x80090009,native,\"\"\r\n" +
      "\"00-02-D1-11-22-36\",\"192.168.0.54\",\"ORNX-QD1234\"" + not_read + "unreachable,0x80090008,native,\"\"\r\n" +
      "\"00-02-D1-11-22-37\",\"192.168.0.55\",\"ORNX-QD1234\"" + not_read + "error,0x80006009,native,\"\"\r\n";
  EXPECT_EQ(cli::InventoryCsv(Devices()), expected);
  // For an ONVIF device, the columns it lacks are empty, not 0 or false, even though OnvifCamera
  // set rtsp_port, DDNS and wireless. Its manufacturer "=Lumenza" is defused like any other text.
  EXPECT_EQ(cli::InventoryCsv({OnvifCamera()}),
            header + "\"02-4C-5A-00-00-3D\",\"192.168.0.61\",\"LZ-100\",\"1.0.0\",\"onvif-61\",fixed,80,,,,,,,,,,ok,"
                     "0x00000000,onvif,\"'=Lumenza\"\r\n");
}

// What a spreadsheet makes of it: one record per device, every record as
// wide as the header, the texts back as they were (behind the apostrophe).
TEST(CliInventory, CsvReadsBackWithTheSameColumns) {
  const std::vector<InventoryEntry> devices = Devices();
  // This reads the output the way a spreadsheet would. The line feed inside kHostile must stay
  // inside its quoted field, so the record count stays at the device count plus the header.
  const auto records = ParseCsv(cli::InventoryCsv(devices));
  ASSERT_EQ(records.size(), devices.size() + 1);
  const std::vector<std::string>& header = records[0];
  // Gives the index of the named header field. Looking columns up by name keeps these checks
  // independent of the column order.
  auto column = [&header](const std::string& name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i].mac);
    const std::vector<std::string>& r = records[i + 1];
    // A comma in the hostname or ssid that escaped quoting would make this record wider than the
    // header.
    ASSERT_EQ(r.size(), header.size());
    EXPECT_EQ(r[column("mac")], devices[i].mac);
    EXPECT_EQ(r[column("status")], cli::InventoryStatusName(devices[i].status));
    // The code column must match HexStatus for the same value, so the CSV and other outputs print
    // codes alike.
    EXPECT_EQ(r[column("code")], cli::HexStatus(devices[i].code));
  }
  // Row 2 is the hostile device. Its quotes, comma and line feed come back unchanged, with only
  // the apostrophe in front.
  EXPECT_EQ(records[2][column("hostname")], "'" + kHostile);
  EXPECT_EQ(records[1][column("ssid")], "lab, 2nd floor");
  EXPECT_EQ(records[3][column("status")], "refused");
}

// Control bytes, DEL and C1 controls each become a single '?'. A two-byte C1 control turns into
// one '?', not two. Printable non-ASCII such as a no-break space stays, and invalid UTF-8 becomes
// U+FFFD.
TEST(CliInventory, TableTextsCannotBreakLinesOrSendEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "cam-1", "cam-1"},
      {"line feed", "a\nb\r", "a?b?"},
      {"escape", "\x1B[31mred", "?[31mred"},
      {"delete", "a\x7F", "a?"},
      {"C1 control", "a\xC2\x9B" "31m", "a?31m"},
      {"no-break space stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"utf-8", kCamara, kCamara},
      {"invalid utf-8", kBroken, kReplaced},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::TableText(c.in), c.out) << c.name;
}

// Code points, as the table counts its column widths.
size_t Column(const std::string& line, const std::string& text) {
  const size_t at = line.find(text);
  if (at == std::string::npos) return std::string::npos;
  size_t n = 0;
  for (size_t i = 0; i < at; ++i) n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

TEST(CliInventory, TableHasOneLinePerDeviceAndACount) {
  const std::vector<InventoryEntry> devices = Devices();
  const std::string table = cli::InventoryTable(devices);
  std::vector<std::string> lines;
  // Text after the last '\n' is dropped here, so the table must end with a newline for its count
  // line to be checked.
  for (size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(table.substr(start, end - start));
  // The table has a header line, one line per device and a closing count line.
  ASSERT_EQ(lines.size(), devices.size() + 2) << table;
  EXPECT_EQ(lines.back(), "5 devices: 2 ok, 1 refused, 1 unreachable, 1 error");

  const size_t status = Column(lines[0], "STATUS");
  const std::vector<std::string> statuses = {"ok", "ok", "refused 0x80090009", "unreachable 0x80090008",
                                             "error 0x80006009"};
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(lines[i + 1]);
    EXPECT_EQ(Column(lines[i + 1], devices[i].mac), 0u);
    // Each status, with its code when it has one, starts under the STATUS heading.
    EXPECT_EQ(Column(lines[i + 1], statuses[i]), status);
    // Each status ends its line: nothing, not even padding, follows it.
    EXPECT_EQ(lines[i + 1].size() - lines[i + 1].rfind(statuses[i]), statuses[i].size());
  }
  EXPECT_NE(lines[1].find(kCamara), std::string::npos);
  EXPECT_NE(lines[1].find("cam9.example"), std::string::npos);
  // The ssid is shown with its wireless mode, "adhoc" being written "(ad-hoc)".
  EXPECT_NE(lines[1].find("lab, 2nd floor (ad-hoc)"), std::string::npos);
  // The table keeps quotes and commas but replaces the line feed with '?', so the hostile name
  // stays on one line.
  EXPECT_NE(lines[2].find("=HYPERLINK(\"http://x\"),1?B"), std::string::npos);
  // The refused device's unread values show as "-", not as "off".
  EXPECT_EQ(lines[3].find(" off "), std::string::npos);

  // With no devices, only the heading line and an all-zero count remain. Headings are separated by
  // two spaces. The count line says "0 errors" here but "1 error" above, so the plural follows the
  // number.
  EXPECT_EQ(cli::InventoryTable({}),
            std::string("MAC  ADDRESS  PROTOCOL  MAKER  MODEL  FIRMWARE  HOSTNAME  NETWORK  HTTP  RTSP  UPNP  "
                        "DDNS  WIRELESS  STATUS\n0 devices: 0 ok, 0 refused, 0 unreachable, 0 errors\n"));
}

TEST(CliInventory, TableShowsTheMakerAndNothingAnOnvifCameraLacks) {
  const std::string table = cli::InventoryTable({Entry("33", InventoryStatus::kOk, 0), OnvifCamera()});
  // second and third are the start offsets of the first and second device lines.
  const size_t second = table.find('\n') + 1, third = table.find('\n', second) + 1;
  const std::string native = table.substr(second, third - second - 1);
  const std::string camera = table.substr(third, table.find('\n', third) - third);
  // Column over the whole table finds headings in the first line, so its result is the heading's
  // column.
  EXPECT_EQ(Column(native, "native"), Column(table, "PROTOCOL"));
  EXPECT_EQ(Column(camera, "onvif"), Column(table, "PROTOCOL"));
  EXPECT_EQ(Column(camera, "=Lumenza"), Column(table, "MAKER"));
  // From the RTSP column onward, the ONVIF camera shows "-" under RTSP, UPNP, DDNS and WIRELESS,
  // padded to each heading's width, and then its status.
  EXPECT_EQ(camera.substr(Column(table, "RTSP")), "-     -     -     -         ok") << camera;
}

}  // namespace

namespace {

TEST(CliInventory, ANarrowTableKeepsWhatMattersAndFitsItsWidth) {
  std::vector<InventoryEntry> devices = Devices();
  devices.push_back(OnvifCamera());
  // Both widths must drop columns and shorten statuses rather than wrap or overflow.
  for (size_t width : {80u, 100u}) {
    SCOPED_TRACE(width);
    const std::string table = cli::InventoryTable(devices, width);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(table.substr(start, end - start));
    ASSERT_EQ(lines.size(), devices.size() + 2) << table;
    // DisplayWidth is used because UTF-8 names make the byte length larger than the width on
    // screen.
    for (const std::string& line : lines) EXPECT_LE(cli::DisplayWidth(line), width) << line;
    EXPECT_EQ(Column(lines[0], "MAC"), 0u);
    EXPECT_LT(Column(lines[0], "ADDRESS"), Column(lines[0], "MAKER")) << lines[0];
    // The PROTOCOL column is left out when the table is narrow.
    EXPECT_EQ(Column(lines[0], "PROTOCOL"), std::string::npos) << "the maker tells the protocol";
    // Whole MACs and addresses; the status word without its code.
    for (size_t i = 0; i < devices.size(); ++i) {
      EXPECT_NE(lines[i + 1].find(devices[i].address), std::string::npos) << lines[i + 1];
      EXPECT_EQ(Column(lines[i + 1], devices[i].mac), 0u);
      // Status codes, all written with "0x", are dropped when the table is narrow.
      EXPECT_EQ(lines[i + 1].find("0x"), std::string::npos) << lines[i + 1];
    }
    // The refused row ends with the bare word "refused" under STATUS, with no code and no padding.
    EXPECT_EQ(lines[3].substr(Column(lines[0], "STATUS")), "refused");
  }
  // Colour on the status words only.
  const std::string coloured = cli::InventoryTable(devices, 80, true);
  EXPECT_NE(coloured.find("\033[32mok\033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[33munreachable\033[0m"), std::string::npos);
  // No escape sequence may follow the "devices:" count line.
  EXPECT_EQ(coloured.find("\033[", coloured.find("devices:")), std::string::npos) << "the count stays plain";
}

}  // namespace
