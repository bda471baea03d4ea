#pragma once

#include "cli/command_line.h"

namespace cli {

int RunDiscover(CommandLine& line);
int RunDetect(CommandLine& line);
int RunFreeAddress(CommandLine& line);
int RunPing(CommandLine& line);
int RunFirmwareInfo(CommandLine& line);
int RunPublicIp(CommandLine& line);
int RunDdns(CommandLine& line);
// Access information of a device (session command).
int RunAccess(CommandLine& line);

}  // namespace cli
