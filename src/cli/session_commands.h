#pragma once

#include <string>
#include <vector>

#include "cli/args.h"

namespace cli {

// Commands over a connected device session (the settings model).
int RunInfo(const std::vector<std::string>& args, const GlobalOptions& options);
int RunSetup(const std::vector<std::string>& args, const GlobalOptions& options);
int RunRestore(const std::vector<std::string>& args, const GlobalOptions& options);
int RunStatus(const std::vector<std::string>& args, const GlobalOptions& options);
int RunTestPppoe(const std::vector<std::string>& args, const GlobalOptions& options);
int RunSurvey(const std::vector<std::string>& args, const GlobalOptions& options);
int RunTestWireless(const std::vector<std::string>& args, const GlobalOptions& options);
int RunUpgrade(const std::vector<std::string>& args, const GlobalOptions& options);
int RunChannels(const std::vector<std::string>& args, const GlobalOptions& options);

}  // namespace cli
