/*
 * Turns a site-survey reply into one SurveyNetwork per line by reading fixed columns. Lines whose
 * column 4 is neither "0" nor "1" are dropped. Missing or non-numeric columns give empty text or
 * 0.
 */
#include "session/site_survey.h"

#include <cstdlib>

namespace session {
namespace {

// A start past the line's end gives empty text, and substr shortens a field the line cuts off.
std::string Field(const std::string& line, size_t pos, size_t length) {
  if (pos >= line.size()) return "";
  return line.substr(pos, length);
}

// Skips leading spaces, then reads only the leading digits; " 7x" gives 7, and text without digits
// gives 0.
int Number(const std::string& text) {
  size_t digits = 0;
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed[0] == ' ') trimmed.erase(0, 1);
  while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
  return digits == 0 ? 0 : std::atoi(trimmed.substr(0, digits).c_str());
}

}  // namespace

std::vector<SurveyNetwork> ParseSiteSurvey(const std::string& reply) {
  std::vector<SurveyNetwork> networks;
  size_t start = 0;
  while (start <= reply.size()) {
    size_t end = reply.find('\n', start);
    std::string line = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Setting start past the size ends the loop after a last line without a newline.
    start = end == std::string::npos ? reply.size() + 1 : end + 1;

    std::string mode = Field(line, 4, 1);
    if (mode != "0" && mode != "1") continue;
    SurveyNetwork n;
    n.number = Field(line, 0, 2);
    n.mode = mode == "0" ? "Infrastructure" : "Ad-Hoc";
    int ssid_length = Number(Field(line, 39, 2));
    // The SSID starts at column 6, with its length taken from columns 39-40.
    n.ssid = ssid_length > 0 ? Field(line, 6, static_cast<size_t>(ssid_length)) : "";
    n.bssid = Field(line, 42, 17);
    n.channel = Number(Field(line, 60, 2));
    n.security = Field(line, 63, 2);
    // The first character of the security code picks the encryption and the second the algorithm;
    // "22" gives WPA2 and AES, and unknown characters leave those fields as they were.
    char kind = n.security.size() > 0 ? n.security[0] : '\0';
    char algorithm = n.security.size() > 1 ? n.security[1] : '\0';
    switch (kind) {
      case '1': n.encryption = "WPA1"; break;
      case '2': n.encryption = "WPA2"; break;
      case '3': n.encryption = "WPA2 Auto"; break;
      case '4': n.encryption = "WEP"; break;
      case '0': n.encryption = "-"; break;
      default: break;
    }
    switch (algorithm) {
      case '1': n.algorithm = "TKIP"; break;
      case '2': n.algorithm = "AES"; break;
      case '3': n.algorithm = "TKIP/AES"; break;
      default: break;
    }
    n.signal = Number(Field(line, 66, 2));
    networks.push_back(n);
  }
  return networks;
}

}  // namespace session
