#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "netenv/netenv_detector.h"
#include "platform/clock.h"
#include "platform/rtnl.h"

// The record of alias addresses this program added, kept between runs so
// that a run that ended without its clean-up is tidied by the next one.
// Values are keyed by the adapter's system index ("%u"); "" means none.
//
// Several runs can be alive at once (the wizard and an installer's snav
// script, or two snav). The calls after Write let a record tell a live run's
// entries from a dead run's; the defaults describe a record that knows of no
// other run.
class AliasRecordStore {
 public:
  virtual ~AliasRecordStore() = default;
  virtual std::string Read(uint32_t adapter_index) = 0;
  virtual void Write(uint32_t adapter_index, const std::string& address_text) = 0;

  // Keeps other runs out while this one changes the PC's entries; nests.
  virtual void Lock() {}
  virtual void Unlock() {}

  // What runs that ended without their clean-up left and no live run uses:
  // aliases, and adapters whose neighbour entry and host route they held.
  struct Leftovers {
    std::vector<std::string> runs;
    std::vector<std::pair<uint32_t, std::string>> aliases;
    std::vector<uint32_t> shared;
  };
  virtual Leftovers FindLeftovers() { return {}; }
  // Forgets runs whose leftovers are gone.
  virtual void Forget(const std::vector<std::string>& runs) { (void)runs; }
  // True when another live run added this alias.
  virtual bool AliasInUse(uint32_t adapter_index, const std::string& address_text) {
    (void)adapter_index, (void)address_text;
    return false;
  }
  // This run is about to add / has removed an alias.
  virtual void Claim(uint32_t adapter_index, const std::string& address_text) { (void)adapter_index, (void)address_text; }
  virtual void Unclaim(uint32_t adapter_index, const std::string& address_text) {
    (void)adapter_index, (void)address_text;
  }
  // This run needs the adapter's neighbour entry and host route.
  virtual void Hold(uint32_t adapter_index) { (void)adapter_index; }
  // Drops this run's hold: true when no other live run holds them, so they go.
  virtual bool Release(uint32_t adapter_index) {
    (void)adapter_index;
    return true;
  }
};

// Holds the record's lock for a scope.
class RecordGuard {
 public:
  explicit RecordGuard(AliasRecordStore& record) : record_(record) { record_.Lock(); }
  ~RecordGuard() { record_.Unlock(); }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;

 private:
  AliasRecordStore& record_;
};

// The per-user settings file of vendor "Camera", application "Camera
// Installer": $XDG_CONFIG_HOME (or ~/.config)/Camera Installer/Camera Installer.conf,
// "name=value" lines that the wizard's settings store reads the same way.
//
// Beside it, a folder that every user's runs share (sticky, like /tmp): each
// run keeps its own entry file "<pid>-<start>.run" of what it added and holds
// a lock on "<pid>-<start>.lock" for its life, so that a run whose lock is
// free is known to be gone. Only entries of the same network namespace count;
// a dead run's entry of a namespace that is gone is tidied away.
class FileAliasRecord : public AliasRecordStore {
 public:
  FileAliasRecord();  // the default path and the shared folder
  explicit FileAliasRecord(std::string path);  // that file alone: one run at a time
  FileAliasRecord(std::string path, std::string runs_folder);
  ~FileAliasRecord() override;
  FileAliasRecord(const FileAliasRecord&) = delete;
  FileAliasRecord& operator=(const FileAliasRecord&) = delete;

  std::string Read(uint32_t adapter_index) override;
  void Write(uint32_t adapter_index, const std::string& address_text) override;
  const std::string& Path() const { return path_; }

  void Lock() override;
  void Unlock() override;
  Leftovers FindLeftovers() override;
  void Forget(const std::vector<std::string>& runs) override;
  bool AliasInUse(uint32_t adapter_index, const std::string& address_text) override;
  void Claim(uint32_t adapter_index, const std::string& address_text) override;
  void Unclaim(uint32_t adapter_index, const std::string& address_text) override;
  void Hold(uint32_t adapter_index) override;
  bool Release(uint32_t adapter_index) override;

  // The shared folder: /run/lock/snav, or /tmp/snav where /run/lock is missing.
  static std::string DefaultRunsFolder();
  // This run's name in the shared folder, empty until it added something.
  const std::string& RunName() const { return own_.name; }

  struct RunEntry {
    std::string name;
    uint64_t netns = 0;
    std::set<std::pair<uint32_t, std::string>> aliases;
    std::set<uint32_t> shared;
    uint32_t owner = 0;  // the entry file's owner
  };

 private:
  std::map<std::string, std::string> Load() const;
  bool RunsUsable();
  bool StartOwnEntry();
  void SaveOwnEntry();
  // Other runs of this network namespace (or of all others); alive ones
  // when alive, else dead ones.
  std::vector<RunEntry> OtherRuns(bool alive, bool this_netns = true);

  std::string path_;
  std::string runs_folder_;
  int folder_state_ = 0;  // 0 unknown, 1 usable, -1 not
  int folder_lock_fd_ = -1;
  int lock_depth_ = 0;
  int own_lock_fd_ = -1;
  uint64_t netns_ = 0;
  RunEntry own_;
};

// The system calls the alias work makes; tests replace them.
struct AliasSystem {
  std::function<int(unsigned, uint32_t, uint8_t, platform::AddressContext*)> add_address = platform::AddAddress;
  std::function<int(const platform::AddressContext&)> delete_address = platform::DeleteAddress;
  std::function<int(unsigned, uint32_t, const uint8_t*, size_t)> add_neighbour = platform::AddPermanentNeighbour;
  std::function<int(unsigned, uint32_t)> delete_neighbour = platform::DeleteNeighbour;
  std::function<int(unsigned, uint32_t, uint32_t)> add_route = platform::AddHostRoute;
  std::function<int(unsigned, uint32_t, uint32_t)> delete_route = platform::DeleteHostRoute;
  // Host routes straight onto a link: (ifindex, destination, source).
  std::function<int(unsigned, uint32_t, uint32_t)> add_link_route = platform::AddLinkRoute;
  std::function<int(unsigned, uint32_t, uint32_t)> delete_link_route = platform::DeleteLinkRoute;
  // The adapters' subnets as the kernel has them (the adapter table leaves
  // some addresses out).
  std::function<int(std::vector<platform::Adapter>&)> read_adapters = platform::ReadAdapters;
  // Number of IPv4 interface addresses the system lists, -1 when unreadable.
  std::function<int()> interface_count;
  // NetenvDetector_GetInterfaceIdxList.
  std::function<int32_t(uint32_t*, int32_t, int32_t*)> interface_indexes;
  std::function<uint32_t()> random;
  platform::Clock* clock = nullptr;
};

// Aliases are recorded as their text: "169.254.x.y" for the link-local ones,
// "a.b.c.d/32" for a temporary address that reaches one device's subnet.
bool IsTemporaryAliasText(const std::string& text);

// Removes what runs that ended without their clean-up left and no live run
// uses (both kinds of alias, the shared neighbour entries and routes), then
// forgets those runs. `removed`: aliases the caller already took away.
void RemoveLeftovers(AliasRecordStore& record, const AliasSystem& sys,
                     const std::set<std::pair<uint32_t, std::string>>& removed = {});

// How an adapter routes the factory address 192.168.0.99 while the aliases
// exist.
enum class FactoryRoute {
  kNone,
  kThroughAlias,  // the host route through 169.254.0.0 and its broadcast neighbour entry
  kOnLink,        // a host route straight onto the link, from the adapter's address
};
struct FactoryRoutePlan {
  unsigned ifindex = 0;
  FactoryRoute route = FactoryRoute::kNone;
  uint32_t source_be = 0;  // kOnLink: the adapter's address whose subnet holds 192.168.0.99
};
// The host route through the alias goes only on adapters none of whose
// subnets (links, as the kernel has them) holds 192.168.0.99: where one does,
// a device at that address is on the link and reached as any other. A /32
// route wins over every subnet route, whatever adapter it is on, so the first
// adapter that holds it then gets a host route onto its link that goes before
// the others' (none when no adapter takes the route through the alias).
// One plan per adapter of `adapters`, in that order.
std::vector<FactoryRoutePlan> PlanFactoryRoutes(const std::vector<unsigned>& adapters,
                                                const std::vector<platform::Adapter>& links);

// Extra 169.254.x.y addresses on every adapter, a static neighbour entry
// 169.254.0.0 -> FF-FF-FF-FF-FF-FF and a host route to 192.168.0.99 through
// it (see PlanFactoryRoutes), so that devices on factory or link-local
// addresses can be reached whatever subnet the PC is on. Runs on one thread
// (start-up and clean-up), but for NoteAnswer.
class AliasAddresses {
 public:
  AliasAddresses(AdapterTable& table, AliasRecordStore& record, AliasSystem system = {});
  ~AliasAddresses();
  AliasAddresses(const AliasAddresses&) = delete;
  AliasAddresses& operator=(const AliasAddresses&) = delete;

  // 0, or a failure status (-1, or a negative errno such as -EPERM).
  int32_t AddAliasAddresses();
  // Removes the neighbour entries, routes and aliases of this run.
  void RemoveAliasAddresses();

  bool AliasesAdded() const { return aliases_added_; }
  // The last negative errno the system answered an addition with, 0 if none.
  int LastSystemError() const { return last_error_; }
  // The alias of each adapter position, empty where none was added.
  const std::vector<std::string>& AliasTexts() const { return alias_texts_; }

  // A device answered discovery from device_be on the adapter ifindex. Every
  // adapter with an alias holds 169.254.0.0/16 and the kernel sends to that
  // subnet through one of them only, so a link-local device gets, for as
  // long as the aliases exist, a host route onto the link it answered on,
  // from that adapter's alias (the kernel drops the route with the alias).
  // Every AliasAddresses of the process whose aliases are in place hears of
  // each answer; the discovery keeper reports them.
  // Note: It is called on the discovery receive thread.
  static void NoteAnswer(uint32_t device_be, unsigned ifindex);

 private:
  void RemoveStaleAliases();
  int32_t AddAliases();
  void RouteLinkLocalDevice(uint32_t device_be, unsigned ifindex);
  void Listen(bool on);

  AdapterTable& table_;
  AliasRecordStore& record_;
  AliasSystem sys_;
  bool procedure_ = false;
  bool aliases_added_ = false;
  int last_error_ = 0;
  std::vector<platform::AddressContext> contexts_;  // per adapter position
  std::vector<bool> has_context_;
  std::vector<std::string> alias_texts_;
  std::vector<FactoryRoutePlan> factory_plan_;
  // Host routes to link-local devices: (ifindex, device, alias). Guarded by
  // the lock of the listening instances.
  std::vector<std::tuple<unsigned, uint32_t, uint32_t>> device_routes_;
};

// ICMP status codes of the probes below.
enum : int32_t {
  PING_OPEN_FAILED = static_cast<int32_t>(0x80000001),
  PING_TIMEOUTS_FAILED = static_cast<int32_t>(0x80000002),
  PING_NO_MEMORY = static_cast<int32_t>(0x80000003),
  PING_IO_FAILED = static_cast<int32_t>(0x80000004),
  PING_STILL_ANSWERS = static_cast<int32_t>(0x80000005),
};

// Pings until the address stops answering: 0 when it went silent,
// 0x80000005 when it still answered after limit_ms, other 0x8000000x codes
// when the ICMP socket cannot be used.
int32_t PingUntilSilent(uint32_t limit_ms, const char* address_text, platform::Clock* clock = nullptr);
// Whether the address answers at all: 1 as soon as an echo reply comes, 0
// when none came within limit_ms (a request is sent again every 200 ms, so
// that one lost packet is not silence), 0x8000000x codes when the ICMP socket
// cannot be used. Unlike PingUntilSilent, nothing waits past the answer.
int32_t PingAnswers(uint32_t limit_ms, const char* address_text);
// 0 when nothing answers within 500 ms.
int32_t IsAddressSilent(uint32_t address_be);

// The 44-byte echo request: identifier, sequence, tick, 32 bytes of 0x45.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick);

// A free address for a device in the PC's subnet, found by ARP requests.
struct FreeAddressQuery {
  uint32_t pc_address = 0;  // network order
  uint32_t pc_mask = 0;
  bool pc_public = false;
  std::string device_address;  // dotted text
  // True when the address answers an ARP request.
  std::function<bool(uint32_t address_be)> answers_arp;
  std::function<uint32_t()> random;
};
// 0 with *found = 1 and the address, or -1 with *found = 0.
int32_t FindFreeAddress(const FreeAddressQuery& query, int32_t* found, std::string* address_text);
