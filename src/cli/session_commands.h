#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/json.h"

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

// upgrade's results, a line per device and the summary (or the document),
// then the run's exit status: 0 only when every device given was upgraded.
int ReportUpgradeResults(const std::string& firmware, const std::vector<UpgradeDeviceReport>& devices, bool json);

}  // namespace cli
