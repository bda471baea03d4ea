#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "discovery/alias_addresses.h"
#include "discovery/device_registry.h"

namespace cli {

// SIGINT, SIGTERM and SIGHUP only end a search early (Interrupted() turns
// true), so that what it added to the PC is still removed; SIGPIPE is
// ignored for the same reason.
void EndSearchOnSignals();
// Why a search could not start, for a user of snav (the wizard says
// "Create DRM fail").
std::string SearchFailure(int32_t status);
// The signal that ended a search early, or 0: the run then exits 128 + it
// once it has cleaned up, as a shell expects of an interrupted command.
int InterruptingSignal();

// A discovery search as snav discover runs it. With --aliases the aliases,
// their neighbour entries and routes stay until Finish() (or the
// destructor), so that devices found on factory or link-local addresses can
// still be reached after the search.
// Note: One thread (the main thread) calls everything.
class DeviceSearch {
 public:
  DeviceSearch() = default;
  ~DeviceSearch() { Finish(); }
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  // Listens for args.wait_seconds; the devices in order of first answer.
  // Prints the error and returns its exit code.
  int Run(const DiscoverArgs& args, std::vector<FoundDevice>& devices);
  // Told the number of devices so far after each answer (progress); may be empty.
  std::function<void(size_t devices)> found;
  // Removes what --aliases added; safe to call more than once.
  void Finish();
  // True once Ctrl-C, kill or a closed terminal asked the run to end.
  static bool Interrupted();

 private:
  AdapterTable table_;
  FileAliasRecord record_;
  std::unique_ptr<AliasAddresses> aliases_;
};

}  // namespace cli
