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
// Why devices may be missing from the search: findings with what to do.
int RunDoctor(CommandLine& line);
// Every device a search finds, read in parallel.
int RunInventory(CommandLine& line);
// Many devices' settings from one file: checked, then applied in parallel.
int RunPlanCheck(CommandLine& line);
int RunPlanApply(CommandLine& line);

}  // namespace cli
