#pragma once

#include "cli/command_line.h"

namespace cli {

// Commands over a connected device session (the settings model).
int RunInfo(CommandLine& line);
int RunSetup(CommandLine& line);
int RunRestore(CommandLine& line);
int RunStatus(CommandLine& line);
int RunTestPppoe(CommandLine& line);
int RunSurvey(CommandLine& line);
int RunTestWireless(CommandLine& line);
int RunUpgrade(CommandLine& line);
int RunChannels(CommandLine& line);

}  // namespace cli
