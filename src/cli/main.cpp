#include <wx/init.h>

#include <cstdio>
#include <string_view>

#include "cli/commands.h"
#include "cli/device_commands.h"
#include "cli/session_commands.h"
#include "platform/trace.h"
#include "session/thread_helper.h"

namespace {

int Run(int argc, char** argv) {
  cli::GlobalOptions options;
  std::vector<std::string> words = cli::TakeGlobalOptions(argc, argv, options);
  if (options.verbose) platform::SetTraceEnabled(true);
  if (words.empty()) return cli::UsageError("no command");
  if (words[0] == "-h" || words[0] == "--help" || words[0] == "help") {
    cli::UsageError("help");
    return cli::kExitOk;
  }
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (words[0] == "discover") return cli::RunDiscover(args, options);
  if (words[0] == "detect") return cli::RunDetect(args, options);
  if (words[0] == "ping") return cli::RunPing(args, options);
  if (words[0] == "free-address") return cli::RunFreeAddress(args, options);
  if (words[0] == "open") return cli::RunOpen(args, options);
  if (words[0] == "param") return cli::RunParam(args, options);
  if (words[0] == "cgi") return cli::RunCgi(args, options);
  if (words[0] == "reboot") return cli::RunReboot(args, options);
  if (words[0] == "passwd") return cli::RunPasswd(args, options);
  if (words[0] == "time") return cli::RunTime(args, options);
  if (words[0] == "public-ip") return cli::RunPublicIp(args, options);
  if (words[0] == "ddns") return cli::RunDdns(args, options);
  if (words[0] == "info") return cli::RunInfo(args, options);
  if (words[0] == "setup") return cli::RunSetup(args, options);
  if (words[0] == "restore") return cli::RunRestore(args, options);
  if (words[0] == "status") return cli::RunStatus(args, options);
  if (words[0] == "test-pppoe") return cli::RunTestPppoe(args, options);
  if (words[0] == "survey") return cli::RunSurvey(args, options);
  if (words[0] == "test-wireless") return cli::RunTestWireless(args, options);
  if (words[0] == "upgrade") return cli::RunUpgrade(args, options);
  if (words[0] == "channels") return cli::RunChannels(args, options);
  if (words[0] == "access") return cli::RunAccess(args, options);
  if (words[0] == "firmware-info") return cli::RunFirmwareInfo(args, options);
  return cli::UsageError("unknown command '" + words[0] + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // wxBase: the session's worker threads.
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "snav: cannot initialise the thread library\n");
    return cli::kExitFailed;
  }
  int rc = Run(argc, argv);
  // A worker that has reported its result may still be on its way out.
  WaitForThreadHelpers();
  return rc;
}
