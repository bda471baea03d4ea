#pragma once

#include <string>
#include <vector>

#include "cli/args.h"

namespace cli {

// snav open / param / cgi / reboot / passwd / time.
int RunOpen(const std::vector<std::string>& args, const GlobalOptions& options);
int RunParam(const std::vector<std::string>& args, const GlobalOptions& options);
int RunCgi(const std::vector<std::string>& args, const GlobalOptions& options);
int RunReboot(const std::vector<std::string>& args, const GlobalOptions& options);
int RunPasswd(const std::vector<std::string>& args, const GlobalOptions& options);
int RunTime(const std::vector<std::string>& args, const GlobalOptions& options);

}  // namespace cli
