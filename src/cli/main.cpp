#include <cstdio>
#include <map>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/device_commands.h"
#include "cli/device_search.h"
#include "cli/json.h"
#include "cli/session_commands.h"
#include "cli/temporary_reach.h"
#include "platform/trace.h"
#include "session/thread_helper.h"

namespace {

int Run(int argc, char** argv, bool& json) {
  cli::CommandLine line;
  int parsed = cli::ParseCommandLine(argc, argv, line);
  // Also for a line the parser refused: --json may stand anywhere before "--".
  json = line.global.json;
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) json = json || std::string(argv[i]) == "--json";
  if (parsed >= 0) return parsed;
  if (line.global.verbose) platform::SetTraceEnabled(true);
  if (const std::string& log = line.global.log_json; !log.empty()) {
    std::string error;
    if (!platform::OpenTraceLog(log, error)) return cli::UsageError("--log-json " + log + ": " + error);
  }
  // A command over one device traces under it; the many-device commands'
  // workers name their own.
  platform::TraceDevice traced(!line.device.device.empty() ? line.device.device : line.session.device);
  static const std::map<std::string, int (*)(cli::CommandLine&)> kCommands = {
      {"discover", cli::RunDiscover},       {"detect", cli::RunDetect},
      {"ping", cli::RunPing},               {"free-address", cli::RunFreeAddress},
      {"open", cli::RunOpen},               {"param get", cli::RunParam},
      {"param set", cli::RunParam},         {"cgi", cli::RunCgi},
      {"reboot", cli::RunReboot},           {"passwd", cli::RunPasswd},
      {"time", cli::RunTime},               {"public-ip", cli::RunPublicIp},
      {"ddns register", cli::RunDdns},      {"ddns request-key", cli::RunDdns},
      {"firmware-info", cli::RunFirmwareInfo}, {"upgrade", cli::RunUpgrade},
      {"info", cli::RunInfo},               {"setup", cli::RunSetup},
      {"restore", cli::RunRestore},         {"status", cli::RunStatus},
      {"test-pppoe", cli::RunTestPppoe},    {"survey", cli::RunSurvey},
      {"test-wireless", cli::RunTestWireless}, {"channels", cli::RunChannels},
      {"doctor", cli::RunDoctor},           {"access", cli::RunAccess},           {"inventory", cli::RunInventory},
      {"plan check", cli::RunPlanCheck},    {"plan apply", cli::RunPlanApply},
  };
  auto command = kCommands.find(line.command);
  if (command == kCommands.end()) return cli::UsageError("no such command: " + line.command);
  return command->second(line);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int rc = Run(argc, argv, json);
  // A worker that has reported its result may still be on its way out.
  WaitForThreadHelpers();
  cli::ReleaseTemporaryAliases();
  if (int signal = cli::InterruptingSignal(); signal != 0) rc = 128 + signal;
  // A script that asked for JSON gets a document from every failed run.
  if (json && rc != cli::kExitOk && rc != cli::kExitProblems && !cli::JsonPrinted()) cli::PrintJson(cli::FailureJson());
  return rc;
}
