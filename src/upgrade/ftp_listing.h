#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace upgrade {

struct FtpListEntry {
  std::string name;
  bool folder = false;
};

// The entries of a LIST reply as device FTP servers write it: Unix "ls -l"
// lines ("drwxr-xr-x 2 root root 0 Jan 1 00:00 name") or MS-DOS lines
// ("01-01-20  12:00AM  <DIR>  name"). Totals, "." and "..", and names that
// could not stand alone in a command (empty, with '/', CR, LF or NUL) are
// left out; a symbolic link counts as a file, so it is deleted, not entered.
std::vector<FtpListEntry> ParseFtpListing(std::string_view listing);

}  // namespace upgrade
