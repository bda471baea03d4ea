/*
 * Renders inventory entries as CSV and as a terminal table. Every device text first passes through
 * ValidUtf8, which round-trips it through the JSON dumper so that invalid bytes are replaced
 * exactly as in the JSON output. CsvText then quotes the text and TableText masks its control
 * characters. InventoryCsv uses the JSON keys as its header and leaves blank the fields an ONVIF
 * device lacks. InventoryTable builds every cell once, tries four column layouts from widest to
 * narrowest until one fits, and ends with a count for each status.
 */
#include "cli/inventory_report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/terminal.h"

namespace cli {
namespace {

// The JSON writer's own replacement, so that the CSV, the table and the
// JSON document show a broken device text the same way.
std::string ValidUtf8(std::string_view text) {
  // DumpJson replaces invalid UTF-8 instead of throwing, and parsing the dumped string back yields
  // the repaired text.
  return Json::parse(DumpJson(Json(std::string(text)))).get<std::string>();
}

// Spells a flag in CSV with the same words as JSON's literals.
const char* Bool(bool on) { return on ? "true" : "false"; }

// The JSON document's keys, in its order.
constexpr std::array<const char*, 20> kColumns = {
    "mac",       "address",  "model",          "firmware",       "hostname",        "network",
    "http_port", "rtsp_port", "rtp_video_port", "rtp_audio_port", "upnp_forwarding", "ddns",
    "ddns_host", "wireless", "wireless_mode",  "ssid",           "status",          "code",
    "protocol",  "manufacturer"};

// Compares the column names by text, not by pointer.
bool NotOnvif(const char* column) {
  return std::find_if(std::begin(kInventoryNotOnvif), std::end(kInventoryNotOnvif), [column](const char* c) {
           return std::string_view(c) == column;
         }) != std::end(kInventoryNotOnvif);
}

}  // namespace

// For example, =SUM(A1) becomes "'=SUM(A1)" and a"b becomes "a""b". The formula test runs on the
// repaired text.
std::string CsvText(std::string_view text) {
  std::string clean = ValidUtf8(text);
  if (!clean.empty() && std::string_view("=+-@\t\r").find(clean.front()) != std::string_view::npos)
    clean.insert(clean.begin(), '\'');
  std::string field = "\"";
  for (char c : clean) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string InventoryCsv(const std::vector<InventoryEntry>& devices) {
  std::string csv;
  // The header names are written bare, without CsvText's quoting.
  for (size_t i = 0; i < kColumns.size(); ++i) csv += std::string(i == 0 ? "" : ",") + kColumns[i];
  csv += "\r\n";
  for (const InventoryEntry& d : devices) {
    // Texts from the device go through CsvText. Numbers, booleans and the network, wireless_mode,
    // status, code and protocol values are written without quotes.
    const std::string fields[] = {CsvText(d.mac),
                                  CsvText(d.address),
                                  CsvText(d.model),
                                  CsvText(d.firmware),
                                  CsvText(d.hostname),
                                  d.network,
                                  std::to_string(d.http_port),
                                  std::to_string(d.rtsp_port),
                                  std::to_string(d.rtp_video_port),
                                  std::to_string(d.rtp_audio_port),
                                  Bool(d.upnp_forwarding),
                                  Bool(d.ddns),
                                  CsvText(d.ddns_host),
                                  Bool(d.wireless),
                                  d.wireless_mode,
                                  CsvText(d.ssid),
                                  InventoryStatusName(d.status),
                                  HexStatus(d.code),
                                  d.protocol,
                                  CsvText(d.manufacturer)};
    // Ties the field list to kColumns, so adding a key without its field, or a field without its
    // key, does not compile.
    static_assert(std::size(fields) == kColumns.size());
    // What an ONVIF device lacks is an empty field, as JSON's null.
    for (size_t i = 0; i < std::size(fields); ++i)
      csv += (i == 0 ? "" : ",") + (d.onvif() && NotOnvif(kColumns[i]) ? std::string() : fields[i]);
    csv += "\r\n";
  }
  return csv;
}

// Checks the bytes after the UTF-8 repair. C0 controls and DEL each become '?', and a two-byte C1
// control (C2 followed by 80 to 9F) becomes a single '?'; for example, "a\tb" shows as "a?b".
std::string TableText(std::string_view text) {
  std::string clean = ValidUtf8(text);
  std::string shown;
  for (size_t i = 0; i < clean.size(); ++i) {
    const auto c = static_cast<unsigned char>(clean[i]);
    // C1 controls arrive as C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xA0) {
      shown += '?';
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      shown += '?';
    } else {
      shown += clean[i];
    }
  }
  return shown;
}

// Builds the cells once, with "-" for empty texts and for settings that were not read. Every
// status other than ok carries its hex code after a space. The layout loop stops at the first
// layout whose LeastWidth fits, or at the first layout at once when width is 0. If no layout fits,
// the narrowest one is kept.
std::string InventoryTable(const std::vector<InventoryEntry>& devices, size_t width, bool colour) {
  enum Column { kMac, kAddress, kProtocol, kMaker, kModel, kFirmware, kHostname, kNetwork, kHttp, kRtsp, kUpnp,
                kDdns, kWireless, kStatus, kColumnCount };
  const std::vector<std::string> titles = {"MAC",      "ADDRESS", "PROTOCOL", "MAKER", "MODEL", "FIRMWARE",
                                           "HOSTNAME", "NETWORK", "HTTP",     "RTSP",  "UPNP",  "DDNS",
                                           "WIRELESS", "STATUS"};
  std::vector<std::vector<std::string>> cells;
  size_t counts[4] = {};
  for (const InventoryEntry& d : devices) {
    const bool read = d.status == InventoryStatus::kOk;
    // What an ONVIF device does not have shows as "-", as what was not read.
    const bool settings = read && !d.onvif();
    // counts is indexed by the status's value, and the summary reads index 0 as ok, 1 as refused,
    // 2 as unreachable and 3 as error, so the enum's values must keep that order.
    ++counts[static_cast<int>(d.status)];
    auto text = [](const std::string& t) { return t.empty() ? std::string("-") : TableText(t); };
    std::string wireless = "-";
    // An SSID is shown only for a wireless device whose settings were read and that is not ONVIF;
    // ad-hoc mode adds a note, as in "cam-net (ad-hoc)".
    if (settings && d.wireless) wireless = text(d.ssid) + (d.wireless_mode == "adhoc" ? " (ad-hoc)" : "");
    std::string status = InventoryStatusName(d.status);
    // The code comes after a single space; the narrower layouts cut the cell at that space to drop
    // it.
    if (!read) status += " " + HexStatus(d.code);
    // The order of the cells must match the Column enum, because each layout indexes a row by that
    // enum.
    cells.push_back({text(d.mac), text(d.address), d.protocol, text(d.manufacturer), text(d.model),
                     text(d.firmware), text(d.hostname), text(d.network),
                     d.http_port != 0 ? std::to_string(d.http_port) : "-",
                     d.rtsp_port != 0 && !d.onvif() ? std::to_string(d.rtsp_port) : "-",
                     settings ? (d.upnp_forwarding ? "on" : "off") : "-",
                     settings ? (d.ddns ? (d.ddns_host.empty() ? "on" : text(d.ddns_host)) : "off") : "-", wireless,
                     status});
  }
  // Every column when there is room (or --wide); else fewer, the status
  // without its code, the longest texts cut: all of it is in --wide, --csv
  // and --json.
  const std::vector<std::vector<Column>> layouts = {
      {kMac, kAddress, kProtocol, kMaker, kModel, kFirmware, kHostname, kNetwork, kHttp, kRtsp, kUpnp, kDdns,
       kWireless, kStatus},
      {kMac, kAddress, kMaker, kModel, kFirmware, kHostname, kNetwork, kStatus},
      {kMac, kAddress, kMaker, kModel, kFirmware, kHostname, kStatus},
      {kMac, kAddress, kMaker, kModel, kFirmware, kStatus}};
  TextTable table;
  for (size_t l = 0; l < layouts.size(); ++l) {
    const std::vector<Column>& layout = layouts[l];
    table = TextTable();
    for (Column c : layout) table.titles.push_back(titles[c]);
    for (const auto& row : cells) {
      std::vector<std::string> shown;
      // In every layout after the first, the status cell keeps only its word, so "unreachable"
      // appears without its code.
      for (Column c : layout) shown.push_back(c == kStatus && l > 0 ? row[c].substr(0, row[c].find(' ')) : row[c]);
      table.rows.push_back(std::move(shown));
    }
    // least_cut is 10 in every layout. cut_order is filled only for the narrower layouts and lists
    // the positions of hostname, maker, model and firmware within that layout, in that order.
    table.least_cut = 10;
    if (l > 0)
      for (Column cut : {kHostname, kMaker, kModel, kFirmware}) {
        const auto at = std::find(layout.begin(), layout.end(), cut);
        if (at != layout.end()) table.cut_order.push_back(static_cast<size_t>(at - layout.begin()));
      }
    if (width == 0 || table.LeastWidth() <= width) break;
  }
  // Status is the last column in every layout, so its index is the number of titles minus one.
  const size_t status_column = table.titles.size() - 1;
  // Only the status word is painted, in the tone ToneOf gives it, and a code after it stays plain.
  // Without colour, the text passes through unchanged.
  table.paint = [colour, status_column](size_t column, const std::string& text) {
    if (!colour || column != status_column) return text;
    const size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    return Paint(word, ToneOf(word), true) + (space == std::string::npos ? "" : text.substr(space));
  };
  // For one device that is ok this gives "1 device: 1 ok, 0 refused, 0 unreachable, 0 errors".
  // "device" and "error" take an s for every count except 1.
  char summary[160];
  std::snprintf(summary, sizeof summary, "%zu device%s: %zu ok, %zu refused, %zu unreachable, %zu error%s\n",
                devices.size(), devices.size() == 1 ? "" : "s", counts[0], counts[1], counts[2], counts[3],
                counts[3] == 1 ? "" : "s");
  return table.Render(width) + summary;
}

}  // namespace cli
