#include "cli/args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::vector<std::string> TakeGlobalOptions(int argc, char** argv, GlobalOptions& options) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--json")
      options.json = true;
    else if (word == "-v" || word == "--verbose")
      options.verbose = true;
    else
      rest.emplace_back(word);
  }
  return rest;
}

std::optional<std::string> NormaliseMacText(std::string_view text) {
  // Twelve digits, or six pairs joined by one kind of separator.
  const bool separated = text.size() == 17;
  if (!separated && text.size() != 12) return std::nullopt;
  const char separator = separated ? text[2] : '\0';
  if (separated && separator != '-' && separator != ':') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (separated && i % 3 == 2) {
      if (c != separator) return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  return digits;
}

std::optional<double> ParseSeconds(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0' || !(value >= 0) || value > 86400) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>(copy[0]))) return std::nullopt;  // no "inf", "-0", " 1"
  return value;
}

int ReportError(int32_t status, std::string_view text) {
  std::fprintf(stderr, "error 0x%08X: %.*s\n", static_cast<unsigned>(status), static_cast<int>(text.size()),
               text.data());
  return kExitFailed;
}

int UsageError(std::string_view message) {
  std::fprintf(stderr,
               "snav: %.*s\n"
               "usage: snav [--json] [-v] COMMAND ...\n"
               "commands:\n"
               "  discover [--wait SECONDS] [--all-models] [--mac MAC] [--aliases]\n"
               "  detect\n"
               "  ping ADDRESS [--until-silent MS]\n"
               "  free-address [--adapter NAME] [--device IP]\n"
               "  open DEVICE\n"
               "  param get DEVICE NAME...\n"
               "  param set DEVICE NAME=VALUE... [--apply] [--new]\n"
               "  cgi DEVICE PATH [--post]\n"
               "  reboot DEVICE\n"
               "  passwd DEVICE NEW\n"
               "  time DEVICE DATE TIME          (DATE, TIME: values, auto or keep)\n"
               "  public-ip [--service N] [--timeout S] [--mac MAC]   (default: all four services)\n"
               "  ddns register --mac MAC --firmware VERSION --host NAME --email E --key K\n"
               "       [--server HOST] [--provider N] [--timeout S]   (key also from SNAV_DDNS_KEY)\n"
               "  ddns request-key --mac MAC --firmware VERSION --host NAME --email E\n"
               "       [--server HOST] [--provider N] [--timeout S]\n"
               "  firmware-info FILE\n"
               "  upgrade FILE DEVICE... [--force]   checks the file against each device, then upgrades\n"
               "                                 up to 16 at once (--force: also to an older version)\n"
               "  info DEVICE                    the device's settings (secrets only as set/not set)\n"
               "  setup DEVICE [SETTINGS]        changes settings, then applies them (the device restarts)\n"
               "       --hostname NAME  --new-password PASS\n"
               "       --time keep|sync|auto|manual [--date YYYY/MM/DD --clock HH:MM:SS]\n"
               "       --dhcp | --ip ADDR --netmask MASK --gateway ADDR   [--dns1 ADDR] [--dns2 ADDR]\n"
               "       --pppoe-user USER --pppoe-pass PASS\n"
               "       --http-port N  --rtsp-port N  --rtp-video-port N  --rtp-audio-port N\n"
               "       --upnp-forwarding on|off  --mobile-view on|off\n"
               "       --ddns off | --ddns-host HOST --ddns-email E --ddns-key K [--ddns-server S]\n"
               "       --wifi-ssid S --wifi-mode infra|adhoc --wifi-channel N\n"
               "       --wifi-security none|wep|wpa|wpa2 --wifi-key K --wifi-key-format hex|ascii\n"
               "       --wifi-key-length 64|128 --wifi-auth open|shared|auto --wifi-algorithm tkip|aes\n"
               "       --wifi-default-key 1-4 | --wifi-off   [--wifi-test: the device tries them first]\n"
               "  restore DEVICE                 factory defaults, then waits for the device\n"
               "  status DEVICE                  DDNS, port forwarding, connection and PPPoE status\n"
               "  test-pppoe DEVICE USER PASS    the device tries the PPPoE account\n"
               "  survey DEVICE                  wireless networks the device sees\n"
               "  test-wireless DEVICE --wifi-ssid S [--wifi-... as for setup] [--remote ADDR]\n"
               "                                 the device tries to join the network, nothing is applied\n"
               "  channels DEVICE                the device's wireless channel range\n"
               "  access DEVICE [--html FILE] [--network-type N]\n"
               "                                 how the device is reached from home, the Internet and a\n"
               "                                 phone, with warnings and status; --html saves the page\n"
               "device commands: DEVICE is IP[:PORT] or a MAC; options --user NAME (root),\n"
               "  --password TEXT (else SNAV_PASSWORD, else asked on a terminal), --timeout MS (45000)\n"
               "session commands (info ... access) also take --answer-password TEXT (repeatable: answers\n"
               "  to password prompts, in order) and --yes/--no (answers to retry questions); without\n"
               "  them the terminal is asked, and without a terminal the answer is no\n",
               static_cast<int>(message.size()), message.data());
  return kExitUsage;
}

}  // namespace cli
