#pragma once

#include <string>
#include <vector>

#include "cli/args.h"

namespace cli {

int RunDiscover(const std::vector<std::string>& args, const GlobalOptions& options);
int RunDetect(const std::vector<std::string>& args, const GlobalOptions& options);
int RunFreeAddress(const std::vector<std::string>& args, const GlobalOptions& options);
int RunPing(const std::vector<std::string>& args, const GlobalOptions& options);
int RunFirmwareInfo(const std::vector<std::string>& args, const GlobalOptions& options);
int RunPublicIp(const std::vector<std::string>& args, const GlobalOptions& options);
int RunDdns(const std::vector<std::string>& args, const GlobalOptions& options);
// Access information of a device (session command).
int RunAccess(const std::vector<std::string>& args, const GlobalOptions& options);

}  // namespace cli
