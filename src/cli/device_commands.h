#pragma once

#include "cli/command_line.h"

namespace cli {

// snav open / param / cgi / reboot / passwd / time.
int RunOpen(CommandLine& line);
int RunParam(CommandLine& line);
int RunCgi(CommandLine& line);
int RunReboot(CommandLine& line);
int RunPasswd(CommandLine& line);
int RunTime(CommandLine& line);

}  // namespace cli
