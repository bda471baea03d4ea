/*
 * Builds the snav command tree with CLI11, parses argv into a CommandLine, then completes it from
 * the configuration file and the environment. BuildApp binds every option to a field of the
 * CommandLine by reference, so the parse fills that CommandLine directly. The CommandLine must
 * outlive the app, and each subcommand's callback runs once its own options are stored.
 * ParseCommandLine turns each CLI11 error into one message on stderr that never repeats a value
 * that may be a secret. After a good parse it runs ApplyConfig, then TakeEnvironment, in that
 * order. Every step returns -1 to go on, or an exit status to stop with.
 */
#include "cli/command_line.h"

#include "cli/config_file.h"
#include "cli/help_format.h"
#include "cli/password_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>

#include "platform/netif.h"

#ifndef SNAV_VERSION
// Used only in the --version text when the build does not define the version.
#define SNAV_VERSION "unknown"
#endif

namespace cli {
namespace {

// Options whose values must never reach a message or the help.
const std::set<std::string> kSecretOptions = {"--password",  "--new-password", "--pppoe-pass",     "--ddns-key",
                                              "--wifi-key",  "--answer-password", "--key"};

// Every echoed word goes through here, so "abc" is shown as 'abc'.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Wraps a predicate as a CLI11 validator: an empty string accepts the value, any other text is the
// error. For example, a failing "x1" gives "'x1' is not WHAT". The empty description keeps the
// validator out of the help.
CLI::Validator Valid(const std::string& what, std::function<bool(const std::string&)> ok) {
  return CLI::Validator(
      [what, ok](std::string& text) { return ok(text) ? std::string() : Quoted(text) + " is not " + what; }, "");
}

// For secrets: the message never holds the value.
CLI::Validator SecretLength(size_t max) {
  // With max 64 and a 70-character value, the message is just "at most 64 characters", so the
  // value never appears.
  return CLI::Validator(
      [max](std::string& text) {
        return text.size() <= max ? std::string() : "at most " + std::to_string(max) + " characters";
      },
      "");
}

// The match is exact and case-sensitive; "On" is refused where "on" is taken.
CLI::Validator OneOf(std::vector<std::string> words) {
  std::string list;
  // Builds the list for the message: {"on","off"} becomes "on|off", so a refused "yes" reads
  // "'yes' is not one of on|off".
  for (const auto& w : words) list += (list.empty() ? "" : "|") + w;
  return Valid("one of " + list, [words](const std::string& text) {
    return std::find(words.begin(), words.end(), text) != words.end();
  });
}

// Only ASCII digits are accepted, so signs, spaces and a leading "+" that strtoul would skip are
// refused. For example, "0042" passes and "1e3" fails.
bool Digits(const std::string& text, size_t max_length) {
  return !text.empty() && text.size() <= max_length && text.find_first_not_of("0123456789") == std::string::npos;
}

// Turns a digits-only text into a number and accepts it only within [low, high], both ends
// included.
CLI::Validator WholeNumber(unsigned long low, unsigned long high, const std::string& what) {
  return Valid(what, [low, high](const std::string& text) {
    // At most 9 digits keeps every value at or below 999999999, which strtoul cannot overflow even
    // with a 32-bit unsigned long.
    if (!Digits(text, 9)) return false;
    unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    return n >= low && n <= high;
  });
}

// Called only on texts a WholeNumber validator has already passed, so the value is at most
// 999999999 and fits both uint32_t and int32_t.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// Accepts whatever ParseSeconds can read; the options' callbacks later dereference its result
// without a check.
const CLI::Validator kSeconds = Valid("a number of seconds", [](const std::string& t) { return ParseSeconds(t).has_value(); });
const CLI::Validator kMac = Valid("a MAC address such as 00-02-D1-11-22-33",
                                  [](const std::string& t) { return NormaliseMacText(t).has_value(); });
// The parsed address is thrown away; only whether it parses counts.
const CLI::Validator kIpv4 = Valid("a dotted IPv4 address", [](const std::string& t) {
  uint32_t be;
  return platform::ParseIpv4(t, be);
});
// A MAC in any form NormaliseMacText takes, or an IP with an optional port as ParseIpPort reads
// it.
const CLI::Validator kDevice = Valid("IP[:PORT] or a MAC such as 00-02-D1-11-22-33", [](const std::string& t) {
  std::string ip;
  int32_t port;
  return NormaliseMacText(t).has_value() || ParseIpPort(t, ip, port);
});
// Used for file names, where an empty value would otherwise be taken.
const CLI::Validator kNotEmpty(
    [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "");
const CLI::Validator kOnOff = OneOf({"on", "off"});
// Zero is refused, so no timeout can be 0 ms.
const CLI::Validator kMilliseconds = WholeNumber(1, 999999999, "a number of milliseconds");
const CLI::Validator kParallel = WholeNumber(1, 64, "a number from 1 to 64");
// An empty name passes here; the configuration's user key demands at least 1 character.
const CLI::Validator kUserName =
    Valid("a user name of at most 64 characters", [](const std::string& t) { return t.size() <= 64; });

// --password-file, beside --password; a password given both ways is a mistake.
void AddPasswordFileOption(CLI::App* sub, std::string& path) {
  sub->add_option("--password-file", path,
                  "the password from the first line of FILE, which only its owner may read (before SNAV_PASSWORD)")
      ->type_name("FILE")
      ->check(kNotEmpty)
      ->excludes("--password");
}

// DEVICE and the connection options of the device commands.
void AddDeviceOptions(CLI::App* sub, DeviceOptions& d) {
  // The empty type name keeps "TEXT" out of the usage line.
  sub->add_option("DEVICE", d.device, "IP[:PORT] or a MAC address")->type_name("")->required()->check(kDevice);
  // A callback rather than a plain binding, so user_given records that --user appeared even when
  // its value is empty.
  sub->add_option_function<std::string>(
         "--user",
         [&d](const std::string& v) {
           d.user = v;
           d.user_given = true;
         },
         "user name (default root; admin for an ONVIF device)")
      ->type_name("NAME")
      ->check(kUserName);
  // password_given tells TakeEnvironment that --password won, so it skips the files and
  // SNAV_PASSWORD.
  sub->add_option_function<std::string>(
         "--password",
         [&d](const std::string& v) {
           d.password = v;
           d.password_given = true;
         },
         "password (else SNAV_PASSWORD, else asked on a terminal)")
      ->type_name("PASS")
      ->check(SecretLength(kMaxPasswordLength));
  AddPasswordFileOption(sub, d.password_file);
  // Number's result is at most 999999999 here, so the int32_t cast keeps the value.
  sub->add_option_function<std::string>(
         "--timeout", [&d](const std::string& v) { d.timeout_ms = static_cast<int32_t>(Number(v)); },
         "request timeout in milliseconds (default 45000)")
      ->type_name("MS")
      ->check(kMilliseconds);
}

// The password and the ones to try when it is refused.
void AddPasswordOptions(CLI::App* sub, KeeperOptions& k) {
  // The same handling of --password as the device commands, but it stores into the session's
  // KeeperOptions.
  sub->add_option_function<std::string>(
         "--password",
         [&k](const std::string& v) {
           k.password = v;
           k.password_given = true;
         },
         "password (else SNAV_PASSWORD, else asked on a terminal)")
      ->type_name("PASS")
      ->check(SecretLength(kMaxPasswordLength));
  AddPasswordFileOption(sub, k.password_file);
  // expected(1) with no extra args makes each occurrence take exactly one word. TakeAll keeps
  // every occurrence, so "--answer-password a --answer-password b" yields the ordered list
  // {"a","b"}. That list replaces ui.passwords.
  sub->add_option_function<std::vector<std::string>>(
         "--answer-password",
         [&k](const std::vector<std::string>& v) { k.ui.passwords.assign(v.begin(), v.end()); },
         "password to try when the device refuses one (repeatable, in order)")
      ->type_name("PASS")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The answers a session may ask for, and the password.
void AddSessionOptions(CLI::App* sub, KeeperOptions& k, bool with_device = true) {
  // upgrade passes with_device false because it takes a list of DEVICE positionals of its own.
  if (with_device) sub->add_option("DEVICE", k.device, "IP[:PORT] or a MAC address")->type_name("")->required()->check(kDevice);
  AddPasswordOptions(sub, k);
  sub->add_option_function<std::string>(
         "--timeout", [&k](const std::string& v) { k.timeout_ms = static_cast<int32_t>(Number(v)); },
         "milliseconds for each request and at most for the connect's wait for the device (default 45000 a "
         "request, the wait at most 2 minutes)")
      ->type_name("MS")
      ->check(kMilliseconds);
  // --yes sets yes_no to 1 and --no sets it to 0; with neither, yes_no keeps its default.
  auto* yes = sub->add_flag_callback("--yes", [&k] { k.ui.yes_no = 1; }, "answer yes to retry questions");
  auto* no = sub->add_flag_callback("--no", [&k] { k.ui.yes_no = 0; }, "answer no to retry questions");
  // Giving both --yes and --no is a parse error.
  yes->excludes(no);
}

// Binds --user straight to k.user with no "given" flag. ApplyConfig tells a left-out --user by the
// option's count.
void AddOnvifUserOption(CLI::App* sub, KeeperOptions& k) {
  sub->add_option("--user", k.user, "user name of an ONVIF device (default admin; native devices use root)")
      ->type_name("NAME");
}

// For commands that also take ONVIF devices.
void AddProtocolOptions(CLI::App* sub, KeeperOptions& k) {
  // An empty protocol is kept when --protocol is absent, meaning the protocol is to be found out.
  sub->add_option("--protocol", k.protocol,
                  "native or onvif (default: found out, the native search first, then ONVIF's "
                  "GetSystemDateAndTime)")
      ->type_name("native|onvif")
      ->check(OneOf({"native", "onvif"}));
  AddOnvifUserOption(sub, k);
}

// A new subcommand takes its parent's formatter when it is made, which is why BuildApp sets the
// formatter before any Command call.
CLI::App* Command(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* sub = parent.add_subcommand(name, description);
  return sub;
}

// A value option of setup or test-wireless, stored under its name.
CLI::Option* SetupValue(CLI::App* sub, SetupRequest& r, const std::string& name, const std::string& type,
                        const std::string& description) {
  // Stores each value under the option's full name, "--" included; "--hostname box" sets
  // r.v["--hostname"] = "box". The name is captured by value because the parameter dies after this
  // call. r is captured by reference and must outlive the parse. The option is returned so callers
  // can chain checks.
  return sub->add_option_function<std::string>(name, [&r, name](const std::string& v) { r.v[name] = v; }, description)
      ->type_name(type);
}

// Shared by setup and test-wireless, each with its own SetupRequest.
void AddWirelessOptions(CLI::App* sub, SetupRequest& r) {
  SetupValue(sub, r, "--wifi-ssid", "SSID", "wireless network name");
  SetupValue(sub, r, "--wifi-mode", "infra|adhoc", "infrastructure or ad-hoc")->check(OneOf({"infra", "adhoc"}));
  // This only limits the text to 0..999.
  SetupValue(sub, r, "--wifi-channel", "N", "channel, within the device's range")
      ->check(WholeNumber(0, 999, "a channel number"));
  SetupValue(sub, r, "--wifi-security", "none|wep|wpa|wpa2", "encryption")->check(OneOf({"none", "wep", "wpa", "wpa2"}));
  SetupValue(sub, r, "--wifi-key", "KEY", "WEP key or WPA pre-shared key");
  SetupValue(sub, r, "--wifi-key-format", "hex|ascii", "WEP key format")->check(OneOf({"hex", "ascii"}));
  SetupValue(sub, r, "--wifi-key-length", "64|128", "WEP key length in bits")->check(OneOf({"64", "128"}));
  SetupValue(sub, r, "--wifi-auth", "open|shared|auto", "WEP authentication")->check(OneOf({"open", "shared", "auto"}));
  SetupValue(sub, r, "--wifi-algorithm", "tkip|aes", "WPA algorithm")->check(OneOf({"tkip", "aes"}));
  SetupValue(sub, r, "--wifi-default-key", "1-4", "the WEP key in use")->check(OneOf({"1", "2", "3", "4"}));
}

// Most values are kept as text in r.v; only --dhcp, --wifi-off and --wifi-test are bools.
void AddSetupOptions(CLI::App* sub, SetupRequest& r) {
  SetupValue(sub, r, "--hostname", "NAME", "host name");
  SetupValue(sub, r, "--new-password", "PASS", "new password (root; an ONVIF device: the --user's)");
  SetupValue(sub, r, "--time", "keep|sync|auto|manual", "keep the clock, take the PC's, a time server, or manual")->check(OneOf({"keep", "sync", "auto", "manual"}));
  SetupValue(sub, r, "--date", "YYYY/MM/DD", "with --time manual (UTC for an ONVIF device)");
  SetupValue(sub, r, "--clock", "HH:MM:SS", "with --time manual");
  sub->add_flag("--dhcp", r.dhcp, "address by DHCP");
  SetupValue(sub, r, "--ip", "ADDR", "fixed address (with --netmask and --gateway)");
  SetupValue(sub, r, "--netmask", "MASK", "subnet mask");
  SetupValue(sub, r, "--gateway", "ADDR", "default gateway");
  SetupValue(sub, r, "--dns1", "ADDR", "first DNS server");
  SetupValue(sub, r, "--dns2", "ADDR", "second DNS server");
  SetupValue(sub, r, "--pppoe-user", "USER", "PPPoE user (with --pppoe-pass)");
  SetupValue(sub, r, "--pppoe-pass", "PASS", "PPPoE password");
  // The ports' rules are checked with the others (CheckSetupRequest).
  SetupValue(sub, r, "--http-port", "N", "HTTP port: 80, or 1025 to 65535");
  SetupValue(sub, r, "--rtsp-port", "N", "RTSP port: 554, or 1025 to 65535");
  SetupValue(sub, r, "--rtp-video-port", "N", "RTP video port: even, 1025 to 65535");
  SetupValue(sub, r, "--rtp-audio-port", "N", "RTP audio port: even, 1025 to 65535");
  SetupValue(sub, r, "--upnp-forwarding", "on|off", "the device's UPnP port forwarding")->check(kOnOff);
  SetupValue(sub, r, "--mobile-view", "on|off", "the small mobile video profile")->check(kOnOff);
  // "off" is the only value taken; DDNS is turned on through --ddns-host instead.
  SetupValue(sub, r, "--ddns", "off", "DDNS off")->check(OneOf({"off"}));
  SetupValue(sub, r, "--ddns-host", "HOST", "DDNS on with this host name (with --ddns-email and --ddns-key)");
  SetupValue(sub, r, "--ddns-email", "EMAIL", "DDNS owner's e-mail address");
  SetupValue(sub, r, "--ddns-key", "KEY", "DDNS key");
  SetupValue(sub, r, "--ddns-server", "HOST", "custom DDNS server");
  AddWirelessOptions(sub, r);
  sub->add_flag("--wifi-off", r.wifi_off, "wireless encryption off");
  sub->add_flag("--wifi-test", r.wifi_test, "the device tries the wireless settings first");
}

// "discover", "param get", ... from the subcommands the parse chose.
std::string ChosenCommand(const CLI::App& app) {
  // Follows the first parsed subcommand down each level: "snav param get" gives "param get". It
  // stays empty when no command was reached.
  std::string name;
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    name += (name.empty() ? "" : " ") + at->get_name();
  }
  return name;
}

// The deepest subcommand the parse reached, or the app itself when none was.
const CLI::App* ChosenApp(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// The words CLI11 could not place, without any value that may be a secret:
// option names are kept (cut at '='), a value after a secret option or a
// word of a command that takes a secret positional is left out.
std::string DescribeExtras(const std::vector<std::string>& extras, bool secret_positionals) {
  // For example, with extras {"--pasword=x","foo","bar"} and no secret positionals: "--pasword" is
  // close to --password, so "foo" is hidden. The result is "unexpected '--pasword' 'bar' and 1
  // more value".
  std::string text;
  bool after_secret = false;
  size_t hidden = 0;
  for (const std::string& word : extras) {
    std::string shown;
    // A lone "-" is treated as a value, not an option name.
    if (word.size() > 1 && word[0] == '-') {
      shown = word.substr(0, word.find('='));
      // A mistyped --pasword still holds a secret.
      after_secret = kSecretOptions.count(shown) != 0 ||
                     !ClosestName(shown, std::vector<std::string>(kSecretOptions.begin(), kSecretOptions.end())).empty();
    } else if (!after_secret && !secret_positionals) {
      shown = word;
    } else {
      // Only the one word right after a secret option is hidden; the word after that is judged
      // afresh.
      after_secret = false;
    }
    if (shown.empty()) {
      ++hidden;
      continue;
    }
    text += (text.empty() ? "" : " ") + Quoted(shown);
  }
  // Hidden values are only counted, with a plural for more than one.
  if (hidden != 0) text += (text.empty() ? "" : " and ") + std::to_string(hidden) + " more value" + (hidden == 1 ? "" : "s");
  return "unexpected " + text;
}

// Secrets from the environment and the password files, read here rather
// than by CLI11: it fills every command's options from it, also the commands
// not chosen. A password comes from --password, --password-file,
// SNAV_PASSWORD, then the configuration's password_file (a file kept for
// every run gives way to what this run was given).
int TakeEnvironment(CommandLine& line) {
  // Records the failure, prints the message with a pointer to the command's help, and yields the
  // usage exit status.
  auto refuse = [&line](const std::string& message) {
    RecordFailure(-1, "snav " + line.command + ": " + message);
    std::fprintf(stderr, "snav %s: %s\nRun 'snav %s --help' for its usage.\n", line.command.c_str(), message.c_str(),
                 line.command.c_str());
    return kExitUsage;
  };
  // Only the chosen command's options hold a file.
  auto take_file = [&](bool configured) {
    // Both the device and the session sets are tried; only the chosen command's set can hold a
    // file.
    for (auto [password, given, file] : {std::tuple{&line.device.password, &line.device.password_given,
                                                    &line.device.password_file},
                                         {&line.session.password, &line.session.password_given,
                                          &line.session.password_file}}) {
      // The set is skipped when --password already gave a password, when there is no file, or when
      // the file's origin does not belong to this pass.
      if (*given || file->empty() || line.password_file_origin.empty() == configured) continue;
      std::string error;
      // A bad configured file is reported against its configuration line; a bad --password-file is
      // reported as that option.
      if (!ReadPasswordFile(*file, *password, error))
        return configured ? UsageError(line.password_file_origin + ": " + error) : refuse("--password-file: " + error);
      *given = true;
    }
    // -1 lets the caller go on to the next source.
    return -1;
  };
  // This first pass runs before SNAV_PASSWORD, so a --password-file on the line wins over the
  // environment.
  if (int rc = take_file(false); rc >= 0) return rc;
  // An empty SNAV_PASSWORD counts as unset.
  if (const char* env = std::getenv("SNAV_PASSWORD"); env != nullptr && *env != '\0') {
    if (!line.device.password_given) {
      line.device.password = env;
      line.device.password_given = true;
    }
    if (!line.session.password_given) {
      line.session.password = env;
      line.session.password_given = true;
    }
    // The check covers both sets whatever their source, so a too-long SNAV_PASSWORD is refused
    // even when --password already filled one set.
    if (line.device.password.size() > kMaxPasswordLength || line.session.password.size() > kMaxPasswordLength)
      return refuse("SNAV_PASSWORD: at most 64 characters");
  }
  // The configured file comes last, so it only fills a password that no other source gave.
  if (int rc = take_file(true); rc >= 0) return rc;
  // The key is required only for "ddns register". An empty SNAV_DDNS_KEY is the same as none.
  if (line.ddns.registering && line.ddns.key.empty()) {
    if (const char* env = std::getenv("SNAV_DDNS_KEY")) line.ddns.key = env;
    if (line.ddns.key.empty()) return refuse("--key (or SNAV_DDNS_KEY) is required");
  }
  return -1;
}

// What each key of the configuration file may hold: the checks of the
// options it fills.
const std::map<std::string, CLI::Validator>& ConfigChecks() {
  // Built once on first use. ApplyConfig looks each entry up with at(), so a key missing from this
  // map would throw std::out_of_range.
  static const std::map<std::string, CLI::Validator> checks = {
      {"user", Valid("a user name of 1 to 64 characters",
                     [](const std::string& t) { return !t.empty() && t.size() <= 64; })},
      {"wait", kSeconds},
      {"parallel", kParallel},
      {"timeout", kMilliseconds},
      {"password_file", Valid("an absolute path or one beginning with ~/",
                              [](const std::string& t) { return t.starts_with('/') || t.starts_with("~/"); })},
  };
  return checks;
}

// The options of the chosen command that the line left out, from the
// configuration file; its warnings go to stderr.
int ApplyConfig(CLI::App& app, CommandLine& line) {
  // An empty path means there is no configuration to apply.
  const std::string path = ConfigPath();
  if (path.empty()) return -1;
  ConfigFile config;
  std::string error;
  if (!ReadConfigFile(path, config, error)) return UsageError(error);
  // Warnings are printed but do not stop the run.
  for (const std::string& warning : config.warnings) std::fprintf(stderr, "snav: %s\n", warning.c_str());
  // Names an entry as "PATH:LINE: key", for example ".../config:3: wait".
  auto origin = [&](const std::string& key) {
    return path + ":" + std::to_string(config.entries.at(key).line) + ": " + key;
  };
  // Every value is checked, also those the chosen command does not take.
  for (const auto& [key, entry] : config.entries) {
    // Copied because a CLI11 validator takes its text by non-const reference.
    std::string value = entry.value;
    // A bad value stops the run even if the chosen command would never use that key.
    if (std::string problem = ConfigChecks().at(key)(value); !problem.empty())
      return UsageError(origin(key) + ": " + problem);
  }
  // The same walk as ChosenApp, but it yields a mutable App.
  CLI::App* chosen = &app;
  while (!chosen->get_subcommands().empty()) chosen = chosen->get_subcommands().front();
  // Returns the chosen command's option only if the key is in the file, the command has that
  // option, and the line did not give it (count 0).
  auto left_out = [&](const std::string& key, const std::string& option_name) -> CLI::Option* {
    CLI::Option* option = config.entries.count(key) != 0 ? chosen->get_option_no_throw(option_name) : nullptr;
    return option != nullptr && option->count() == 0 ? option : nullptr;
  };
  // run_callback makes CLI11 process the added value as though it had been typed, so the option's
  // callback stores it. Errors it raises are caught below.
  auto fill = [](CLI::Option* option, const std::string& value) {
    option->add_result(value);
    option->run_callback();
  };
  try {
    // Each key fills the option of the same name with "--" in front.
    for (const char* key : {"wait", "parallel", "timeout"}) {
      CLI::Option* option = left_out(key, std::string("--") + key);
      // public-ip's and ddns's --timeout count seconds, not milliseconds.
      if (option != nullptr && (std::string(key) != "timeout" || option->get_type_name() == "MS"))
        fill(option, config.entries.at(key).value);
    }
    if (CLI::Option* option = left_out("password_file", "--password-file")) {
      std::string file = config.entries.at("password_file").value;
      // substr(1) keeps the slash: "~/pw" with HOME=/home/u becomes "/home/u/pw". An unset HOME
      // gives "/pw".
      if (file.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        file = std::string(home != nullptr ? home : "") + file.substr(1);
      }
      fill(option, file);
      // Setting the origin makes TakeEnvironment read this file in its late pass and report errors
      // against this configuration line.
      line.password_file_origin = origin("password_file");
    }
  } catch (const CLI::Error& e) {
    return UsageError(path + ": " + PlainParseMessage(e.what()));
  }
  // --user is not run through fill. The value goes straight to session.user, and user_from_config
  // records where it came from.
  if (left_out("user", "--user") != nullptr) {
    line.session.user = config.entries.at("user").value;
    line.session.user_from_config = true;
  }
  return -1;
}

}  // namespace

// Binds every command and option to a field of line by reference; nothing is parsed here. Each
// subcommand is built right after its parent, so it inherits the parent's settings as they stand.
void BuildApp(CLI::App& app, CommandLine& line) {
  app.name("snav");
  // First: every command takes the formatter its parent has when it is made.
  app.formatter(std::make_shared<HelpFormatter>());
  app.description("Finds, sets up and upgrades network cameras.");
  // SNAV_COPYRIGHT_YEAR must expand to a string literal, because it is joined with the texts
  // around it.
  app.set_version_flag("--version", std::string("snav ") + SNAV_VERSION +
                                        "\nCopyright (C) " SNAV_COPYRIGHT_YEAR
                                        " The Setup Navigator 4 for Linux developers.\n"
                                        "All rights reserved; distributed with the maker's cameras and video\n"
                                        "servers, for use with them.");
  // --json and -v may also follow the command: the commands pass what they
  // do not know to the top.
  app.fallthrough();
  // Exactly one command must be given at the top level.
  app.require_subcommand(1);
  app.add_flag("--json", line.global.json, "one JSON document on stdout");
  app.add_flag("-v,--verbose", line.global.verbose, "trace lines on stderr, with the seconds since the start and the device");
  app.add_flag("-q,--quiet", line.global.quiet, "no progress lines on the terminal");
  app.add_option("--log-json", line.global.log_json, "also the trace lines, as JSON lines, to FILE (mode 0600)")
      ->type_name("FILE")
      ->check(kNotEmpty);
  CLI::App* sub = Command(app, "discover", "list the devices that answer a discovery search");
  // The dereference needs no check because CLI11 runs kSeconds before this callback.
  sub->add_option_function<std::string>(
         "--wait", [&line](const std::string& v) { line.discover.wait_seconds = *ParseSeconds(v); },
         "seconds to listen (default 5)")
      ->type_name("SECONDS")
      ->check(kSeconds);
  sub->add_flag("--all-models", line.discover.all_models, "also other makers' models");
  sub->add_option_function<std::string>(
         "--mac", [&line](const std::string& v) { line.discover.mac = NormaliseMacText(v); }, "ask for one device")
      ->type_name("MAC")
      ->check(kMac);
  sub->add_flag("--aliases", line.discover.aliases, "link-local aliases for the run, to reach unconfigured devices");
  sub->add_flag("--wide", line.global.wide, "the table as wide as its texts (else it fits the terminal)");
  sub->add_option("--protocol", line.discover.protocol,
                  "the maker's discovery, ONVIF (WS-Discovery) or both (default all; native with --mac)")
      ->type_name("native|onvif|all")
      ->check(OneOf({"native", "onvif", "all"}));
  // Runs after discover's options are stored. --mac with no --protocol becomes "native". No --mac
  // and no --protocol becomes "all". --mac with "--protocol all" or "onvif" is refused.
  sub->callback([&line] {
    std::string& protocol = line.discover.protocol;
    if (line.discover.mac && !protocol.empty() && protocol != "native")
      throw CLI::ValidationError("--mac asks the maker's discovery only (--protocol native)");
    if (protocol.empty()) protocol = line.discover.mac ? "native" : "all";
  });

  // detect has no options of its own.
  Command(app, "detect", "analyse the PC's network");

  sub = Command(app, "ping", "whether an address answers ICMP echo");
  sub->add_option("ADDRESS", line.ping.address, "IPv4 address")->required()->check(kIpv4);
  // The value must parse as ParseSeconds reads it and be whole: "250" passes, "2.5" is refused.
  sub->add_option_function<std::string>(
         "--until-silent", [&line](const std::string& v) { line.ping.until_silent_ms = static_cast<long>(*ParseSeconds(v)); },
         "wait until it stops answering")
      ->type_name("MS")
      ->check(Valid("a number of milliseconds", [](const std::string& t) {
        auto s = ParseSeconds(t);
        return s && *s == static_cast<long>(*s);
      }));

  sub = Command(app, "free-address", "an unused address in the PC's subnet, found by ARP");
  // --adapter and --device are kept as given text, with no check here.
  sub->add_option("--adapter", line.free_address.adapter, "the PC's adapter (default: the first with an address)");
  sub->add_option("--device", line.free_address.device, "the device's current address (default 192.168.0.99)");

  sub = Command(app, "open", "connect to a device and show its model and firmware");
  AddDeviceOptions(sub, line.device);
  sub->add_option("--protocol", line.device.protocol, "native or onvif (default: found out, as for info)")
      ->type_name("native|onvif")
      ->check(OneOf({"native", "onvif"}));

  CLI::App* param = Command(app, "param", "read or change device parameters");
  param->require_subcommand(1);
  sub = Command(*param, "get", "print parameter values");
  AddDeviceOptions(sub, line.device);
  // One or more names, stored in the same list that param set fills.
  sub->add_option("NAME", line.param.items, "parameter names")->required();
  sub = Command(*param, "set", "check and queue changes; --apply sends them");
  AddDeviceOptions(sub, line.device);
  // An item without '=' or starting with '=' is refused, showing only what lies before '='. "name"
  // gives "'name' is not NAME=VALUE", "=x" gives "'' is not NAME=VALUE", and "a=" passes.
  sub->add_option("NAME=VALUE", line.param.items, "changes")
      ->required()
      ->check(CLI::Validator(
          [](std::string& item) {
            // The value may be a secret: only the name is shown.
            return item.find('=') == std::string::npos || item[0] == '='
                       ? Quoted(item.substr(0, item.find('='))) + " is not NAME=VALUE"
                       : std::string();
          },
          ""));
  sub->add_flag("--apply", line.param.apply, "send the changes; the device restarts");
  sub->add_flag("--new", line.param.add_new, "add parameters the device does not have yet");

  sub = Command(app, "cgi", "send one CGI request and print the reply");
  AddDeviceOptions(sub, line.device);
  // Only a leading '/' is checked; the rest of the path is sent as given.
  sub->add_option("PATH", line.cgi.path, "request path, beginning with '/'")
      ->required()
      ->check(Valid("a path beginning with '/'", [](const std::string& t) { return !t.empty() && t[0] == '/'; }));
  sub->add_flag("--post", line.cgi.post, "POST instead of GET");

  sub = Command(app, "reboot", "restart a device (an ONVIF device: waits until it is found again)");
  AddDeviceOptions(sub, line.device);
  sub->add_option("--protocol", line.device.protocol, "native or onvif (default: found out, as for info)")
      ->type_name("native|onvif")
      ->check(OneOf({"native", "onvif"}));

  sub = Command(app, "passwd", "change the device's root password");
  AddDeviceOptions(sub, line.device);
  // NEW is a secret positional, so ParseCommandLine passes secret_positionals for passwd and its
  // stray words are hidden.
  sub->add_option("NEW", line.new_password, "the new password")->required()->check(SecretLength(64));

  sub = Command(app, "time", "set the device's clock");
  AddDeviceOptions(sub, line.device);
  // DATE and TIME are kept as text; nothing here checks their form.
  sub->add_option("DATE", line.time.date, "YYYY/MM/DD, auto or keep")->required();
  sub->add_option("TIME", line.time.time, "HH:MM:SS, auto or keep")->required();

  sub = Command(app, "public-ip", "the PC's public address from the check-IP services");
  // public-ip's --timeout counts seconds with type name "S", so the configuration's timeout key
  // never fills it.
  sub->add_option_function<std::string>(
         "--service", [&line](const std::string& v) { line.public_ip.service = Number(v); },
         "ask one service only (default: all four at once)")
      ->type_name("N")
      ->check(WholeNumber(0, 1000, "a service number"));
  sub->add_option_function<std::string>(
         "--timeout", [&line](const std::string& v) { line.public_ip.timeout_s = Number(v); },
         "seconds (default 10)")
      ->type_name("S")
      ->check(WholeNumber(1, 3600, "a number of seconds from 1 to 3600"));
  sub->add_option("--mac", line.public_ip.mac, "the MAC the request is made for")->type_name("MAC");

  CLI::App* ddns = Command(app, "ddns", "the maker's DDNS service");
  ddns->require_subcommand(1);
  // Builds register and request-key with the same options bound to the same DdnsArgs. Which one
  // ran is read later from the command name.
  for (const bool registering : {true, false}) {
    sub = Command(*ddns, registering ? "register" : "request-key",
                  registering ? "register a host name" : "have the key mailed to the owner");
    DdnsArgs& d = line.ddns;
    // Each of the four options is required and must not be empty.
    for (auto [name, field, type, description] :
         {std::tuple{"--mac", &d.mac, "MAC", "the device's MAC address"},
          {"--firmware", &d.firmware, "VERSION", "the device's firmware version"},
          {"--host", &d.host, "NAME", "host name; a bare name gets the maker's domain"},
          {"--email", &d.email, "EMAIL", "the owner's e-mail address"}})
      sub->add_option(name, *field, description)->type_name(type)->required()->check(kNotEmpty);
    // --key is not required here; TakeEnvironment demands it for register after trying
    // SNAV_DDNS_KEY.
    sub->add_option("--key", d.key, registering ? "the host's key (else SNAV_DDNS_KEY)" : "the host's key")
        ->type_name("KEY");
    sub->add_option("--server", d.server, "another DDNS server")->type_name("HOST");
    // The range 0..0xFFFF keeps the provider within 16 bits.
    sub->add_option_function<std::string>(
           "--provider", [&d](const std::string& v) { d.provider = Number(v); }, "provider number (default 5)")
        ->type_name("N")
        ->check(WholeNumber(0, 0xFFFF, "a provider number"));
    // Unlike the millisecond timeouts, 0 is accepted here.
    sub->add_option_function<std::string>(
           "--timeout", [&d](const std::string& v) { d.timeout_s = Number(v); }, "seconds")
        ->type_name("S")
        ->check(WholeNumber(0, 3600, "a number of seconds up to 3600"));
  }

  sub = Command(app, "firmware-info", "read a firmware file's header");
  sub->add_option("FILE", line.firmware_file, "firmware file")->required();

  sub = Command(app, "upgrade",
                "check a firmware file against devices, then upgrade up to 16 at once; ONVIF devices (IP[:PORT], "
                "of one model, not mixed with the maker's) get the file unchecked");
  // CLI11 fills positionals in order: the first word is FILE, the rest are DEVICE.
  sub->add_option("FILE", line.upgrade.file, "firmware file")->required();
  sub->add_option("DEVICE", line.upgrade.devices, "devices, IP[:PORT] or MAC")->required();
  sub->add_flag("--force", line.upgrade.force, "also to an older version (the maker's devices)");
  // with_device false, since the DEVICE list above takes the devices.
  AddSessionOptions(sub, line.session, false);
  AddProtocolOptions(sub, line.session);

  sub = Command(app, "info", "the device's settings (secrets only as set or not set)");
  AddSessionOptions(sub, line.session);
  AddProtocolOptions(sub, line.session);

  sub = Command(app, "setup",
                "change settings, then apply them (the device restarts); an ONVIF device takes --hostname, "
                "--new-password, --time, --dhcp, --ip/--netmask/--gateway and --dns1/--dns2");
  AddSessionOptions(sub, line.session);
  AddProtocolOptions(sub, line.session);
  AddSetupOptions(sub, line.setup);
  // Throwing ValidationError makes CheckSetupRequest's problem a usage error, reported like any
  // other parse error.
  sub->callback([&line] {
    if (auto problem = CheckSetupRequest(line.setup)) throw CLI::ValidationError(*problem);
  });

  sub = Command(app, "restore",
                "restore factory defaults and wait for the device (an ONVIF device keeps its address)");
  AddSessionOptions(sub, line.session);
  AddProtocolOptions(sub, line.session);

  sub = Command(app, "status", "DDNS, port forwarding, connection and PPPoE status");
  AddSessionOptions(sub, line.session);

  sub = Command(app, "test-pppoe", "the device tries a PPPoE account");
  AddSessionOptions(sub, line.session);
  // USER and PASS are positionals, so test-pppoe is one of the commands whose stray words are
  // hidden.
  sub->add_option("USER", line.test_pppoe.user, "PPPoE user")
      ->required()
      ->check(Valid("a user name of at most 32 characters", [](const std::string& t) { return t.size() <= 32; }));
  sub->add_option("PASS", line.test_pppoe.password, "PPPoE password")->required()->check(SecretLength(64));

  sub = Command(app, "survey", "the wireless networks the device sees");
  AddSessionOptions(sub, line.session);

  sub = Command(app, "test-wireless", "the device tries to join a network; nothing is applied");
  AddSessionOptions(sub, line.session);
  AddWirelessOptions(sub, line.test_wireless.wifi);
  // --wifi-ssid becomes required only for test-wireless; setup leaves it optional.
  sub->get_option("--wifi-ssid")->required();
  sub->add_option("--remote", line.test_wireless.remote, "address the device checks the link with")->check(kIpv4);

  sub = Command(app, "channels", "the device's wireless channel range");
  AddSessionOptions(sub, line.session);

  sub = Command(app, "access",
                "how the device is reached from home, the Internet and a phone; of an ONVIF device its web "
                "page and every profile's RTSP address");
  AddSessionOptions(sub, line.session);
  AddProtocolOptions(sub, line.session);
  sub->add_option("--html", line.access.html_path, "also write the access page to FILE")
      ->type_name("FILE")
      ->check(Valid("a file name", [](const std::string& t) { return !t.empty() && t != "-"; }));
  // OneOf allows only one digit 0..5, so v[0] - '0' gives the number, for example "3" gives 3.
  sub->add_option_function<std::string>(
         "--network-type", [&line](const std::string& v) { line.access.network_type = v[0] - '0'; },
         "use this network type (0-5) instead of the detected one (the maker's devices)")
      ->type_name("N")
      ->check(OneOf({"0", "1", "2", "3", "4", "5"}));

  sub = Command(app, "inventory", "every device found (also other makers' ONVIF cameras) and its settings, read in parallel");
  sub->add_flag("--csv", line.inventory.csv, "CSV with a header row instead of the table");
  // Shares global.wide with discover's --wide.
  sub->add_flag("--wide", line.global.wide, "every column, as wide as its texts (else the table fits the terminal)");
  sub->add_option_function<std::string>(
         "--wait", [&line](const std::string& v) { line.inventory.search.wait_seconds = *ParseSeconds(v); },
         "seconds to listen (default 5)")
      ->type_name("SECONDS")
      ->check(kSeconds);
  sub->add_flag("--all-models", line.inventory.search.all_models, "also other makers' models");
  sub->add_flag("--aliases", line.inventory.search.aliases,
                "link-local aliases for the run, to reach unconfigured devices");
  sub->add_option_function<std::string>(
         "--parallel", [&line](const std::string& v) { line.inventory.parallel = static_cast<int>(Number(v)); },
         "devices read at once (default 8)")
      ->type_name("N")
      ->check(kParallel);
  sub->add_option_function<std::string>(
         "--timeout", [&line](const std::string& v) { line.inventory.timeout_ms = static_cast<int32_t>(Number(v)); },
         "milliseconds a device may take to answer (default 10000)")
      ->type_name("MS")
      ->check(kMilliseconds);
  // inventory takes the password options but no DEVICE, so the session's device stays unset.
  AddPasswordOptions(sub, line.session);
  AddOnvifUserOption(sub, line.session);

  CLI::App* plan = Command(app, "plan", "check or apply the settings of many devices (ONVIF cameras too) from one CSV or JSON file");
  plan->require_subcommand(1);
  // check and apply bind to the same plan fields; --parallel and --dry-run exist only on apply.
  for (const bool apply : {false, true}) {
    sub = Command(*plan, apply ? "apply" : "check",
                  apply ? "check the plan, then set the devices up, a few at once (they restart)"
                        : "the plan's values, duplicates, devices not found, addresses in use, and what would change");
    sub->add_option("PLAN", line.plan.file, "CSV with a header row, or JSON (*.json): one row per MAC")
        ->type_name("")
        ->required();
    sub->add_option_function<std::string>(
           "--wait", [&line](const std::string& v) { line.plan.wait_seconds = *ParseSeconds(v); },
           "seconds to listen for the devices (default 5)")
        ->type_name("SECONDS")
        ->check(kSeconds);
    if (apply) {
      sub->add_option_function<std::string>(
             "--parallel", [&line](const std::string& v) { line.plan.parallel = static_cast<int>(Number(v)); },
             "devices set up at once (default 4)")
          ->type_name("N")
          ->check(kParallel);
      sub->add_flag("--dry-run", line.plan.dry_run, "check, and show what would change, without changing it");
    }
    AddPasswordOptions(sub, line.session);
    AddOnvifUserOption(sub, line.session);
  }

  sub = Command(app, "doctor", "why a device may be missing from the search (or an ONVIF camera unreachable), and what to do");
  // DEVICE is optional for doctor, and its check takes an IPv4 address or a MAC but no port.
  sub->add_option("DEVICE", line.doctor.device, "the device expected: its IP or MAC address")
      ->type_name("")
      ->check(Valid("an IPv4 address or a MAC such as 00-02-D1-11-22-33", [](const std::string& t) {
        uint32_t be;
        return NormaliseMacText(t).has_value() || platform::ParseIpv4(t, be);
      }));
  sub->add_option_function<std::string>(
         "--wait", [&line](const std::string& v) { line.doctor.wait_seconds = *ParseSeconds(v); },
         "seconds to listen (default 5)")
      ->type_name("SECONDS")
      ->check(kSeconds);
  AddOnvifUserOption(sub, line.session);
  // Added before AddPasswordFileOption so that its excludes finds --password on this command.
  sub->add_option_function<std::string>(
         "--password",
         [&line](const std::string& v) {
           line.session.password = v;
           line.session.password_given = true;
         },
         "ONVIF cameras' password, for the check of a clock that is off (else SNAV_PASSWORD; never asked)")
      ->type_name("PASS")
      ->check(SecretLength(kMaxPasswordLength));
  AddPasswordFileOption(sub, line.session.password_file);

  // Set last: the commands would inherit it.
  app.footer(
      "DEVICE is IP[:PORT] or a MAC address (found by a discovery search).\n"
      "Defaults: $XDG_CONFIG_HOME/snav/config (else ~/.config/snav/config), lines\n"
      "'key = value' of user, wait, parallel, timeout, password_file; options win.\n"
      "Exit status: 0 success, 1 the operation failed, 2 usage, 3 snav doctor found a problem.\n"
      "'snav COMMAND --help' shows a command's options.");
}

// Returns -1 when the command line is complete and the command should run, or an exit status to
// stop with.
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line) {
  CLI::App app;
  BuildApp(app, line);
  // "snav help" as earlier versions took it, and "snav help COMMAND [SUB]".
  if (argc >= 2 && std::string(argv[1]) == "help") {
    const CLI::App* shown = &app;
    std::string name = "snav";
    // Walks the names down the tree. For "snav help param get", name becomes "snav param", and
    // get's help is printed under that prefix.
    for (int i = 2; i < argc; ++i) {
      // Matches names exactly; there is no prefix or near match.
      const auto subs = shown->get_subcommands([&](const CLI::App* s) { return s->get_name() == argv[i]; });
      if (subs.empty()) {
        RecordFailure(-1, "unknown command " + Quoted(argv[i]));
        std::fprintf(stderr, "snav help: unknown command %s\nRun 'snav --help' for the commands.\n",
                     Quoted(argv[i]).c_str());
        return kExitUsage;
      }
      shown = subs.front();
      if (i + 1 < argc) name += std::string(" ") + argv[i];
    }
    // The top-level help is printed without a prefix.
    std::fputs(shown == &app ? app.help().c_str() : shown->help(name).c_str(), stdout);
    return kExitOk;
  }
  try {
    // argv[0] is the program name, which CLI11 skips.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    // For --version, what() holds the version text given to set_version_flag.
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // After a failed parse, the subcommands reached so far still show where the error arose.
    const CLI::App* chosen = ChosenApp(app);
    const std::string command = ChosenCommand(app);
    const std::string where = command.empty() ? "snav" : "snav " + command;
    // A command that wants a subcommand, or no command at all: the usage.
    const std::vector<std::string> extras = app.remaining(true);
    // No command was reached and the first stray word is not an option, so it was meant as a
    // command; the closest name is offered.
    if (command.empty() && !extras.empty() && extras.front()[0] != '-') {
      RecordFailure(-1, "unknown command " + Quoted(extras.front()));
      std::vector<std::string> commands;
      // An empty filter returns every top-level command.
      for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
      const std::string meant = ClosestName(extras.front(), commands);
      std::fprintf(stderr, "snav: unknown command %s%s\nRun 'snav --help' for the commands.\n",
                   Quoted(extras.front()).c_str(), meant.empty() ? "" : ("; did you mean " + meant + "?").c_str());
      return kExitUsage;
    }
    // For "snav param" this prints "snav param: which one?" and param's help under "snav". With no
    // command at all it prints "snav: no command given" and the full help.
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && chosen->get_require_subcommand_min() > 0) {
      const std::string parents = where.substr(0, where.rfind(' '));
      RecordFailure(-1, where + ": " + (command.empty() ? "no command given" : "which one?"));
      std::fprintf(stderr, "%s: %s\n%s", where.c_str(), command.empty() ? "no command given" : "which one?",
                   command.empty() ? app.help().c_str() : chosen->help(parents).c_str());
      return kExitUsage;
    }
    std::string message = PlainParseMessage(e.what());
    // CLI11's own message for extras lists the words as given, so DescribeExtras replaces it.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      message = DescribeExtras(extras, command == "passwd" || command == "test-pppoe");
      const std::string& first = extras.front();
      // A stray long option gets a suggestion from the chosen command's options, with its name cut
      // at '='.
      if (first.rfind("--", 0) == 0)
        if (const std::string meant = ClosestName(first.substr(0, first.find('=')), LongOptions(chosen)); !meant.empty())
          message += "; did you mean " + meant + "?";
    }
    RecordFailure(-1, where + ": " + message);
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for its usage.\n", where.c_str(), message.c_str(), where.c_str());
    return kExitUsage;
  }
  // The command name is stored here; TakeEnvironment and the commands branch on it.
  line.command = ChosenCommand(app);
  line.param.set = line.command == "param set";
  line.ddns.registering = line.command == "ddns register";
  // Checked after the parse because --json belongs to the top app and inventory cannot exclude it
  // itself.
  if (line.inventory.csv && line.global.json) {
    RecordFailure(-1, "snav inventory: --csv excludes --json");
    std::fprintf(stderr, "snav inventory: --csv excludes --json\nRun 'snav inventory --help' for its usage.\n");
    return kExitUsage;
  }
  // The configuration comes first so that TakeEnvironment knows whether --password-file came from
  // it.
  if (int rc = ApplyConfig(app, line); rc >= 0) return rc;
  return TakeEnvironment(line);
}

}  // namespace cli
