#include <wx/init.h>

#include <cstdio>
#include <cstring>

#include "gui/app/app.h"

wxIMPLEMENT_APP_NO_MAIN(CZN4App);

namespace {

// The manual page is made from this text, so both say the same.
constexpr const char* kHelp =
    "Finds, sets up and upgrades network cameras and video servers on the LAN.\n"
    "Usage: setup-navigator [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "The wizard analyses the PC's network, gives the adapters link-local alias addresses, lists the\n"
    "devices that answer a discovery search and sets up the selected one (Smart Setup, Manual Setup),\n"
    "shows how to reach it (Access Information) and upgrades the firmware of up to 16 devices at once.\n"
    "Alias addresses, routes and neighbour entries need CAP_NET_ADMIN, ARP and ICMP probes CAP_NET_RAW;\n"
    "the package grants both to the program. Only one instance runs at a time.\n"
    "Texts follow the user's language settings (LANG, LC_ALL, LC_MESSAGES).\n";

}  // namespace

// OnInit always returns false once the wizard is over, which wxWidgets
// reports as a failure; the program's own outcome is the exit code instead.
int main(int argc, char** argv) {
  // Answered before any window system is touched, so that they work anywhere.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("setup-navigator " SNAV_VERSION);
    return 0;
  }
  wxEntry(argc, argv);
  return CZN4App::ExitCode();
}
