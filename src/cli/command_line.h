#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/device_session.h"
#include "cli/keeper_session.h"

namespace CLI {
class App;
}

namespace cli {

struct DiscoverArgs {
  double wait_seconds = 5;
  bool all_models = false;
  bool aliases = false;
  std::optional<std::string> mac;  // twelve upper-case digits
  // native, onvif (other makers' ONVIF cameras) or all; when not given, all,
  // but native with --mac (WS-Discovery gives no MAC to ask for).
  std::string protocol;
};

struct PingArgs {
  std::string address;
  long until_silent_ms = -1;  // -1: one look, no waiting
};

struct FreeAddressArgs {
  std::string adapter;
  std::string device = "192.168.0.99";
};

struct ParamArgs {
  bool set = false;
  std::vector<std::string> items;  // names, or NAME=VALUE for set
  bool apply = false;
  bool add_new = false;
};

struct CgiArgs {
  std::string path;
  bool post = false;
};

struct TimeArgs {
  std::string date, time;
};

struct PublicIpArgs {
  std::optional<uint32_t> service;
  uint32_t timeout_s = 10;
  std::string mac;  // as given; empty: any
};

struct DdnsArgs {
  bool registering = false;
  std::string mac, firmware, host, email, key, server;
  uint32_t provider = 5;
  uint32_t timeout_s = 0;
};

struct UpgradeArgs {
  std::string file;
  std::vector<std::string> devices;
  bool force = false;
};

// The settings snav setup (and test-wireless, its --wifi-* part) was given,
// keyed by option name ("--hostname").
struct SetupRequest {
  std::map<std::string, std::string> v;
  bool dhcp = false;
  bool wifi_off = false;
  bool wifi_test = false;
  bool has(const std::string& k) const { return v.count(k) != 0; }
  const std::string& get(const std::string& k) const { return v.at(k); }
};

struct TestPppoeArgs {
  std::string user, password;
};

struct TestWirelessArgs {
  SetupRequest wifi;
  std::string remote;
};

struct AccessArgs {
  std::string html_path;
  int network_type = -1;  // -1: as detected
};

struct InventoryArgs {
  DiscoverArgs search;  // --wait, --all-models, --aliases
  bool csv = false;
  int parallel = 8;  // devices read at once
  int32_t timeout_ms = 10000;  // a device that has not answered by then is unreachable
};

struct DoctorArgs {
  std::string device;  // as given: an IP or a MAC; "" when none
  double wait_seconds = 5;
};

struct PlanArgs {
  std::string file;
  int parallel = 4;  // devices set up at once
  bool dry_run = false;
  double wait_seconds = 5;
};

// Everything one snav command line says. `command` names the chosen
// command ("discover", "param get", "ddns register", ...).
struct CommandLine {
  GlobalOptions global;
  std::string command;
  DeviceOptions device;    // device commands (open ... time)
  KeeperOptions session;   // session commands and upgrade
  DiscoverArgs discover;
  PingArgs ping;
  FreeAddressArgs free_address;
  ParamArgs param;
  CgiArgs cgi;
  std::string new_password;  // passwd
  TimeArgs time;
  PublicIpArgs public_ip;
  DdnsArgs ddns;
  std::string firmware_file;  // firmware-info
  UpgradeArgs upgrade;
  SetupRequest setup;
  TestPppoeArgs test_pppoe;
  TestWirelessArgs test_wireless;
  AccessArgs access;
  DoctorArgs doctor;
  InventoryArgs inventory;
  PlanArgs plan;
  // "CONFIG:LINE: password_file" when the password file is the
  // configuration file's, which comes after SNAV_PASSWORD; "" for
  // --password-file.
  std::string password_file_origin;
};

// Declares snav's options and commands on app, bound to line; the checks
// that span options run as the commands' callbacks and throw
// CLI::ValidationError. Nothing here touches the network.
void BuildApp(CLI::App& app, CommandLine& line);

// Parses argv into line, then fills the options the line left out from the
// configuration file (ConfigPath) and takes the password from where the
// line, the environment or the file says. Returns -1 when a command is to
// run; otherwise the exit status, after printing help or version (stdout) or
// the usage error naming the option (or the file, line and key) at fault
// (stderr).
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line);

// The checks of snav setup that need no device; the message names the option.
std::optional<std::string> CheckSetupRequest(const SetupRequest& request);

}  // namespace cli
