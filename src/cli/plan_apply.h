#pragma once

// The connect-and-apply steps of snav setup, shared with snav plan apply,
// which runs it for many devices at once.

#include <cstdint>
#include <functional>
#include <string>

#include "cli/args.h"
#include "cli/command_line.h"
#include "session/server_keeper.h"

namespace cli {

// Where a run of ApplySetupRequest reports: say() gets a progress line,
// fail() an error (exit code kExitFailed or kExitUsage, the status, the text)
// and returns the exit code to give back.
struct SetupOutput {
  std::function<void(const std::string&)> say = [](const std::string&) {};
  std::function<int(int exit_code, int32_t status, const std::string& text)> fail;
};

// Sets every value of the request on the connected keeper, then runs the
// keeper's apply sequence (the device restarts) and waits for it. where is
// "IP:PORT" of the device. Returns kExitOk or the exit code fail() gave.
// Note: One call per keeper; calls for different keepers may run at once.
int ApplySetupRequest(session::CServerKeeper& k, const std::string& where, const SetupRequest& request,
                      const GlobalOptions& global, const SetupOutput& out);

}  // namespace cli
