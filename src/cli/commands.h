#pragma once

#include <string>
#include <vector>

#include "cli/args.h"

namespace cli {

int RunDiscover(const std::vector<std::string>& args, const GlobalOptions& options);

}  // namespace cli
