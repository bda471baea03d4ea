/*
 * Builds the device's wireless connection test command from a WirelessRecord, sends it, and reads
 * the result through a poll function supplied by the caller. QuoteForWirelessTest and KeyText
 * shape the SSID and key values for the command. TestWirelessConnection then waits, polls, and on
 * a WEP success copies the authentication mode and key index from the reply into the record,
 * queuing them as parameters through ParamAccess.
 */
#include "session/wireless_test.h"

#include <cstdio>
#include <strings.h>

#include "platform/trace.h"

namespace session {
namespace {

// Quoted values longer than this are sent raw instead.
constexpr size_t kMaxQuoted = 256;
constexpr uint32_t kSettleMs = 8000;
constexpr int kMaxPolls = 31;

// WEP uses only the first key slot. A 5- or 13-character key is sent as lowercase hex, so "12345"
// becomes "3132333435". A key of any other length goes quoted. The WPA modes quote the preshared
// key, and any other encryption sends an empty key.
std::string KeyText(const WirelessRecord& record) {
  switch (record.encryption) {
    case 1: {
      const std::string& key = record.keys[0];
      if (key.size() != 5 && key.size() != 13) return QuoteForWirelessTest(key);
      // An ASCII key goes as hex; two digits a character, or a byte below
      // 16 would lose its leading zero and shift the rest of the key.
      std::string hex;
      char digits[3];
      for (unsigned char c : key) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
      }
      return hex;
    }
    case 2:
    case 3:
      return QuoteForWirelessTest(record.preshared_key);
    default:
      return "";
  }
}

}  // namespace

// Example: a 255-character text without special characters quotes to 257 characters, so it is
// returned raw and unescaped.
std::string QuoteForWirelessTest(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted.size() > kMaxQuoted ? text : quoted;
}

// Each field ends with LF except the last, EZ_RemoteIP. The security text is passed through as
// given.
std::string BuildWirelessTestCommand(const WirelessRecord& record, const std::string& remote_address) {
  std::string command = "/cgi-bin/admin/wlconn_test_start.cgi?";
  command += "EZ_SSID=" + QuoteForWirelessTest(record.ssid) + "\n";
  command += std::string("EZ_NetworkType=") + (record.mode == kWirelessInfrastructure ? "Infra" : "Adhoc") + "\n";
  command += "EZ_Channel=" + std::to_string(record.channel) + "\n";
  command += "EZ_Encrypt=" + record.security + "\n";
  command += "EZ_Key=" + KeyText(record) + "\n";
  command += "EZ_RemoteIP=" + remote_address;
  return command;
}

// A send error is returned as is. A poll ends the loop only when it succeeds with a non-empty
// reply whose code is not "02". After 31 polls the last reply is judged anyway. Any code other
// than "00" gives -1, and a non-WEP success returns 0 without reading further.
int32_t TestWirelessConnection(DeviceChannel& device, const std::function<int32_t(std::string& reply)>& poll,
                               ParamAccess& queue, platform::Clock& clock, WirelessRecord& record,
                               const std::string& remote_address) {
  int32_t rc = device.SendLong(BuildWirelessTestCommand(record, remote_address));
  if (rc != 0) return rc;
  clock.SleepMs(kSettleMs);

  std::string reply;
  for (int i = 0; i < kMaxPolls; ++i) {
    reply.clear();
    rc = poll(reply);
    platform::Trace("Wireless Connect testing", "Server Return:%s", reply.c_str());
    if (rc == 0 && !reply.empty() && StatusCode(reply) != "02") break;
  }
  if (StatusCode(reply) != "00") return -1;
  if (record.encryption != 1) return 0;

  // "<code> <x>\n<auth> <key index>", read from the second character.
  char words[4][64] = {};
  // The "\n" in the format matches any whitespace, and n counts the words read. A reply with fewer
  // than three words changes nothing.
  int n = std::sscanf(reply.c_str() + 1, "%63s %63s\n%63s %63s", words[0], words[1], words[2], words[3]);
  if (n >= 3) {
    std::string auth = words[2];
    // The match is case-insensitive when setting record.auth (2 shared, 1 open), but the value is
    // queued only in one of three spellings. So "sHared" updates the record without queuing a
    // parameter.
    if (strcasecmp(auth.c_str(), "Shared") == 0) {
      record.auth = 2;
      if (auth == "Shared" || auth == "SHARED" || auth == "shared") queue.Set("wireless_authmode", auth);
    } else if (strcasecmp(auth.c_str(), "Open") == 0) {
      record.auth = 1;
      if (auth == "Open" || auth == "OPEN" || auth == "open") queue.Set("wireless_authmode", auth);
    }
  }
  if (n >= 4) {
    std::string index = words[3];
    // An index from 1 to 4 becomes default_key and is queued. Each of wireless_key1 to
    // wireless_key4 is then queued with the first key slot's text.
    if (index == "1" || index == "2" || index == "3" || index == "4") {
      record.default_key = static_cast<uint16_t>(index[0] - '0');
      queue.Set("wireless_keyselect", index);
      for (int k = 1; k <= 4; ++k) queue.Set("wireless_key" + std::to_string(k), record.keys[0]);
    }
  }
  return 0;
}

}  // namespace session
