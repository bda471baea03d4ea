/*
 * Keeps one process-wide alias record and temporary-alias set behind a mutex; the pair is created
 * by the first reach call that gets past the checks and dropped by ReleaseTemporaryAliases. Each
 * reach call asks that set to make a device's address reachable through the adapter its answer
 * came in on, and reports on stderr anything done or failed.
 */
#include "cli/temporary_reach.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "discovery/alias_addresses.h"
#include "discovery/temporary_alias.h"

namespace cli {
namespace {

struct Reach {
  std::mutex mutex;
  std::unique_ptr<FileAliasRecord> record;
  std::unique_ptr<TemporaryAliases> aliases;
};

Reach& State() {
  static Reach* reach = new Reach;  // never destroyed: the release is explicit
  return *reach;
}

}  // namespace

void ReachFoundDevice(const FoundDevice& found) { ReachFoundDevice(found.ip, found.arrival_ifindex); }

void ReachFoundDevice(const std::string& ip, unsigned arrival_ifindex) {
  uint32_t device_be = 0;
  // An ifindex of 0, or text that is not a dotted IPv4 address, leaves nothing to do: no alias and
  // no message.
  if (arrival_ifindex == 0 || inet_pton(AF_INET, ip.c_str(), &device_be) != 1) return;
  Reach& reach = State();
  std::lock_guard lock(reach.mutex);
  // The record is created first because the aliases are built from it; after a release, the next
  // call starts a fresh pair.
  if (!reach.aliases) {
    reach.record = std::make_unique<FileAliasRecord>();
    reach.aliases = std::make_unique<TemporaryAliases>(*reach.record);
  }
  const TemporaryAliases::Result result = reach.aliases->Reach(device_be, arrival_ifindex);
  if (result.outcome == TemporaryAliases::Outcome::kNotNeeded) return;
  std::string text = result.Describe(ip);
  if (result.error == -EPERM || result.error == -EACCES)
    text += "; that needs CAP_NET_ADMIN and CAP_NET_RAW (as installed) or root";
  std::fprintf(stderr, "snav: %s\n", text.c_str());
}

void ReleaseTemporaryAliases() {
  Reach& reach = State();
  std::lock_guard lock(reach.mutex);
  // The aliases go before the record they were built from.
  reach.aliases.reset();
  reach.record.reset();
}

}  // namespace cli
