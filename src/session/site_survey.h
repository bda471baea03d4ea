#pragma once

#include <string>
#include <vector>

namespace session {

// One line of the device's site survey reply (fixed columns).
struct SurveyNetwork {
  std::string number;
  std::string mode;        // "Infrastructure" or "Ad-Hoc"
  std::string ssid;
  std::string bssid;
  int channel = 0;
  std::string security;    // two characters: encryption kind, algorithm
  std::string encryption;  // "WPA1", "WPA2", "WPA2 Auto", "WEP", "-" or ""
  std::string algorithm;   // "TKIP", "AES", "TKIP/AES" or ""
  int signal = 0;          // percent
};

// The networks in reply order; lines whose mode is neither "0" nor "1" are
// skipped, and a field past the end of its line is empty.
std::vector<SurveyNetwork> ParseSiteSurvey(const std::string& reply);

}  // namespace session
