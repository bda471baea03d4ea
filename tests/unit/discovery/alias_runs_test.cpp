// Several runs at once: the shared record tells a live run's entries from a
// dead run's. Other runs are child processes, so that their locks are real.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/alias_addresses.h"
#include "discovery/temporary_alias.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using Alias = std::pair<uint32_t, std::string>;

// Each test gets its own root, named after the process and the test, removed and made again in
// SetUp. The runs folder inside it is left for FileAliasRecord or the test to create.
class RunsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("snav-runs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = (root_ / "runs").string();
    conf_ = (root_ / "Camera Installer.conf").string();
  }
  // Children still alive are killed and reaped before the root goes, so no staying run outlives
  // its test.
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Another run: does `work` with its own record and then either stays alive
  // (until killed) or ends at once without its clean-up, like kill -9.
  pid_t OtherRun(const std::function<void(FileAliasRecord&)>& work, bool stay) {
    // The pipe lets the parent wait until the child has done its work, so the folder holds the
    // child's entries before the test reads it.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto* record = new FileAliasRecord(conf_, folder_);  // never destroyed: no clean-up
      work(*record);
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
      // A staying child pauses forever, so its run stays alive with its locks held. Otherwise
      // _exit ends it without destructors or exit handlers, and its entries remain as a dead
      // run's.
      if (stay)
        for (;;) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Staying children are tracked for Kill and TearDown; the others are reaped here, so they are
    // dead by the time this returns.
    if (stay) {
      children_.push_back(pid);
    } else {
      ::waitpid(pid, nullptr, 0);
    }
    return pid;
  }

  void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Dropped from children_ so TearDown does not signal and wait for it a second time.
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
  }

  // The names in the runs folder, sorted, so the folder's own ".lock" comes first.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  std::string folder_, conf_;
  std::vector<pid_t> children_;
};

// The live run claims one alias on adapter 2 and holds it. The dead run claimed three aliases,
// took one back and held adapters 2 and 3. The leftovers are the dead run's remaining claims, and
// only adapter 3 is shared, since the live run still holds 2.
TEST_F(RunsFolder, LeftoversAreOnlyWhatDeadRunsAddedAndNoLiveRunUses) {
  OtherRun(
      [](FileAliasRecord& r) {
        r.Claim(2, "169.254.1.1");
        r.Hold(2);
      },
      true);
  OtherRun(
      [](FileAliasRecord& r) {
        r.Claim(2, "169.254.2.2");
        r.Claim(3, "169.254.3.3");
        r.Claim(3, "169.254.4.4");
        r.Unclaim(3, "169.254.4.4");
        r.Hold(2);
        r.Hold(3);
      },
      false);
  FileAliasRecord record(conf_, folder_);
  AliasRecordStore::Leftovers left = record.FindLeftovers();
  ASSERT_EQ(left.runs.size(), 1u);
  EXPECT_EQ(std::set<Alias>(left.aliases.begin(), left.aliases.end()),
            (std::set<Alias>{{2, "169.254.2.2"}, {3, "169.254.3.3"}}));
  EXPECT_EQ(left.shared, std::vector<uint32_t>{3}) << "adapter 2's entries are still held by the live run";

  struct Case {
    uint32_t index;
    const char* address;
    bool in_use;
  };
  // An alias is in use only when a live run claimed it on that same index. Neither the dead run's
  // address nor the live address on another index counts.
  for (const Case& c : {Case{2, "169.254.1.1", true}, Case{2, "169.254.2.2", false}, Case{3, "169.254.1.1", false}})
    EXPECT_EQ(record.AliasInUse(c.index, c.address), c.in_use) << c.index << " " << c.address;

  // Forget drops the dead runs' entries, so a second search finds neither runs nor aliases.
  record.Forget(left.runs);
  left = record.FindLeftovers();
  EXPECT_TRUE(left.runs.empty());
  EXPECT_TRUE(left.aliases.empty());
}

// Release returns true only when no other live run still holds the index. Once the other run is
// killed, its hold on 5 no longer counts.
TEST_F(RunsFolder, TheLastRunOutReleasesTheSharedEntries) {
  pid_t other = OtherRun([](FileAliasRecord& r) { r.Hold(5); }, true);
  FileAliasRecord record(conf_, folder_);
  record.Hold(5);
  record.Hold(6);
  EXPECT_FALSE(record.Release(5)) << "the other run still needs adapter 5's entries";
  EXPECT_TRUE(record.Release(6));
  Kill(other);
  record.Hold(5);
  EXPECT_TRUE(record.Release(5)) << "a dead run holds nothing";
}

// A run that unclaimed and released everything leaves only the folder's ".lock" behind. A run
// destroyed with a claim still open keeps its ".lock" and ".run".
TEST_F(RunsFolder, ARunThatTookEverythingBackLeavesNoEntryOneThatDidNotIsDeadAfterwards) {
  {
    FileAliasRecord record(conf_, folder_);
    record.Claim(2, "169.254.1.1");
    record.Hold(2);
    EXPECT_EQ(Files(), (std::vector<std::string>{".lock", record.RunName() + ".lock", record.RunName() + ".run"}));
    record.Unclaim(2, "169.254.1.1");
    EXPECT_TRUE(record.Release(2));
  }
  EXPECT_EQ(Files(), std::vector<std::string>{".lock"});

  std::string name;
  {
    FileAliasRecord record(conf_, folder_);
    record.Claim(2, "169.254.1.1");
    name = record.RunName();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{".lock", name + ".lock", name + ".run"}));
  // In this process the name is taken again; only another process sees it dead.
  int status = 0;
  // Only another process sees the earlier run as dead. The child reports through its exit status
  // whether it found exactly that run and its one claim.
  pid_t pid = ::fork();
  if (pid == 0) {
    FileAliasRecord record(conf_, folder_);
    auto left = record.FindLeftovers();
    ::_exit(left.runs == std::vector<std::string>{name} && left.aliases == std::vector<Alias>{{2, "169.254.1.1"}} ? 0 : 1);
  }
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The holder child keeps a network namespace of its own alive. The entries are written by hand:
// one names that namespace's inode, the other inode 1.
TEST_F(RunsFolder, ADeadRunsEntryOfAnotherNamespaceStaysWhileThatNamespaceExists) {
  // A process in a namespace of its own keeps that namespace.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    // Unsharing only the network namespace needs privilege, so a new user namespace together with
    // it is tried next.
    char ok = ::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  children_.push_back(holder);
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  if (!ok) GTEST_SKIP() << "no new network namespace here";
  struct stat ns {};
  // The inode of /proc/<pid>/ns/net identifies the holder's namespace, and it is the value written
  // into the first entry's netns line.
  ASSERT_EQ(::stat(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), &ns), 0);

  // The folder is made sticky and writable by all, the only mode in which the record uses it, as
  // the non-sticky case shows.
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 01777);
  const std::string entry = folder_ + "/1-1.run";
  std::ofstream(entry) << "pid=1\nstart=1\nnetns=" << ns.st_ino << "\nalias=2 169.254.1.1\nshared=2\n";
  std::ofstream(folder_ + "/2-2.run") << "pid=2\nstart=2\nnetns=1\nalias=2 169.254.2.2\n";
  FileAliasRecord record(conf_, folder_);
  auto left = record.FindLeftovers();
  // Indexes and addresses of another namespace are never this run's to take.
  EXPECT_TRUE(left.aliases.empty());
  EXPECT_TRUE(left.shared.empty());
  EXPECT_TRUE(record.Release(2));
  // While the holder lives, its entry is neither a leftover run nor a source of aliases or shared
  // indexes, and its shared=2 does not keep Release(2) from returning true.
  EXPECT_EQ(left.runs, std::vector<std::string>{"2-2"}) << "only the entry of a namespace that never was";

  Kill(holder);
  left = record.FindLeftovers();
  EXPECT_TRUE(left.aliases.empty());
  std::sort(left.runs.begin(), left.runs.end());
  // With the holder killed, its namespace is gone, so both entries are dead runs. Their aliases
  // are still not offered, since neither entry names this run's namespace.
  EXPECT_EQ(left.runs, (std::vector<std::string>{"1-1", "2-2"})) << "its namespace went with its last process";
  record.Forget(left.runs);
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(RunsFolder, TheFolderIsStickyAndEntriesReadableByAllButWritableOnlyByTheirRun) {
  FileAliasRecord record(conf_, folder_);
  record.Claim(2, "169.254.1.1");
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The sticky bit plus rwx for all lets any run add an entry, while only an entry's owner can
  // remove it.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  for (const char* suffix : {".run", ".lock"}) {
    ASSERT_EQ(::stat((folder_ + "/" + record.RunName() + suffix).c_str(), &st), 0);
    // Entries are 0644: readable by every run, writable only by their owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << suffix;
  }
}

// Without the sticky bit the folder is not used: claiming and holding write no files, and Release
// then reports this run as the last one out.
TEST_F(RunsFolder, AFolderEveryoneCanEmptyIsNotUsed) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0777);  // not sticky: anyone could remove a live run's entry
  FileAliasRecord record(conf_, folder_);
  record.Claim(2, "169.254.1.1");
  record.Hold(2);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(record.Release(2));
}

// The alias work with the shared record: a fake system with an address list.
struct FakeSystem {
  std::set<std::pair<unsigned, uint32_t>> addresses;
  std::vector<std::string> log;
  std::vector<platform::Adapter> links;  // as the kernel lists them

  static std::string Text(uint32_t be) {
    char t[16];
    FormatIpv4(be, t);
    return t;
  }

  AliasSystem Make(platform::Clock* clock, uint32_t first_random) {
    AliasSystem s;
    s.add_address = [this](unsigned ifindex, uint32_t a, uint8_t prefix, platform::AddressContext* c) {
      // An address already on that adapter, from another run or an earlier draw, returns -EEXIST
      // and is not logged.
      if (!addresses.insert({ifindex, a}).second) return -EEXIST;
      log.push_back("add " + std::to_string(ifindex) + " " + Text(a));
      *c = platform::AddressContext{ifindex, a, prefix};
      return 0;
    };
    s.delete_address = [this](const platform::AddressContext& c) {
      log.push_back("del " + std::to_string(c.ifindex) + " " + Text(c.address_be));
      return addresses.erase({c.ifindex, c.address_be}) == 1 ? 0 : -EADDRNOTAVAIL;
    };
    // Adding neighbours and routes is not logged. Removals are logged by adapter index, which is
    // what the shared-entry counts look at.
    s.add_neighbour = [](unsigned, uint32_t, const uint8_t*, size_t) { return 0; };
    s.delete_neighbour = [this](unsigned ifindex, uint32_t) {
      log.push_back("unneigh " + std::to_string(ifindex));
      return 0;
    };
    s.add_route = [](unsigned, uint32_t, uint32_t) { return 0; };
    s.delete_route = [this](unsigned ifindex, uint32_t, uint32_t) {
      log.push_back("unroute " + std::to_string(ifindex));
      return 0;
    };
    s.add_link_route = [](unsigned, uint32_t, uint32_t) { return 0; };
    s.delete_link_route = [this](unsigned ifindex, uint32_t, uint32_t source) {
      log.push_back("unlink-route " + std::to_string(ifindex) + " src " + Text(source));
      return 0;
    };
    s.read_adapters = [this](std::vector<platform::Adapter>& out) {
      out = links;
      return 0;
    };
    s.interface_count = [this] { return static_cast<int>(addresses.size()); };
    // Always the two indexes 1 and 2 with *n == 1, whatever cap is, so adapter 2 is the one
    // interface aliased.
    s.interface_indexes = [](uint32_t* out, int32_t, int32_t* n) {
      out[0] = 1;
      out[1] = 2;
      *n = 1;
      return 0;
    };
    // Each AliasSystem gets its own counter, starting at first_random and rising by one per draw.
    s.random = [next = first_random]() mutable { return next++; };
    s.clock = clock;
    return s;
  }
};

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  inet_pton(AF_INET, text, &a);
  return a;
}

// Adapter 2 with its own address and, when given, the alias of another run.
AdapterTable TableWith(const char* other_alias) {
  AdapterRecord r;
  r.index = 2;
  std::snprintf(r.name, sizeof r.name, "eth0");
  r.kind = ADAPTER_KIND_ETHERNET;
  for (const char* text : {"192.168.1.10", other_alias}) {
    if (text == nullptr) continue;
    IPAddrEntry e;
    e.address = Ip(text);
    FormatIpv4(e.address, e.address_text);
    e.context = platform::AddressContext{2, e.address, 16};
    r.addresses.push_back(e);
  }
  return {r};
}

// Counts only lines exactly equal to line, not prefixes.
size_t Count(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

TEST_F(RunsFolder, ASecondRunKeepsTheFirstRunsAliasAndEntriesUntilTheFirstIsGone) {
  testing_support::FakeClock clock;
  const char* kFirst = "169.254.9.9";
  // The first run (the wizard, say) of the same user: its alias is in the
  // user's file too, which alone made the next run remove it as stale.
  pid_t first = OtherRun(
      [&](FileAliasRecord& r) {
        r.Claim(2, kFirst);
        r.Write(2, kFirst);
        r.Hold(2);
      },
      true);

  FakeSystem sys;
  // The first run's alias is already on adapter 2 when the second run starts.
  sys.addresses.insert({2, Ip(kFirst)});
  {
    FileAliasRecord record(conf_, folder_);
    AdapterTable table = TableWith(kFirst);
    AliasAddresses second(table, record, sys.Make(&clock, 0x00010001));
    ASSERT_EQ(second.AddAliasAddresses(), 0);
    // The live run's claim keeps its alias, even though the user's record also names it for
    // adapter 2.
    EXPECT_EQ(sys.addresses.count({2, Ip(kFirst)}), 1u) << "the live run's alias stays";
    EXPECT_EQ(record.Read(2), second.AliasTexts()[0]);
    second.RemoveAliasAddresses();
    // The first run still holds adapter 2, so removing the second run's aliases leaves the
    // neighbour entry and the route in place.
    EXPECT_EQ(Count(sys.log, "unneigh 2") + Count(sys.log, "unroute 2"), 0u) << "the first run still needs them";
    EXPECT_EQ(sys.addresses.size(), 1u);
  }

  Kill(first);
  sys.log.clear();
  FileAliasRecord record(conf_, folder_);
  AdapterTable table = TableWith(kFirst);
  AliasAddresses third(table, record, sys.Make(&clock, 0x00020002));
  ASSERT_EQ(third.AddAliasAddresses(), 0);
  ASSERT_GE(sys.log.size(), 1u);
  // After the kill the alias belongs to a dead run: the third run deletes it before anything else,
  // and only once, although both the user's file and the runs folder name it.
  EXPECT_EQ(sys.log[0], std::string("del 2 ") + kFirst) << "the killed run's alias goes first";
  EXPECT_EQ(Count(sys.log, "unneigh 2"), 1u);
  EXPECT_EQ(Count(sys.log, std::string("del 2 ") + kFirst), 1u) << "removed once, not once per record";
  third.RemoveAliasAddresses();
  EXPECT_TRUE(sys.addresses.empty());
  // One removal came with the leftovers; the other came when the third run, the last one holding
  // adapter 2, removed its aliases.
  EXPECT_EQ(Count(sys.log, "unneigh 2"), 2u) << "the last run out removes the shared entries";
  EXPECT_EQ(record.Read(2), "");
}

TEST_F(RunsFolder, ADeadRunsHostRouteOntoTheLinkOfTheFactoryAddressGoesWithItsOtherEntries) {
  OtherRun([](FileAliasRecord& r) { r.Hold(2); }, false);
  testing_support::FakeClock clock;
  FakeSystem sys;
  platform::Adapter link;
  link.index = 2;
  link.addresses = {{Ip("192.168.0.10"), 24, true}, {Ip("192.168.0.23"), 32, true}};
  sys.links = {link};
  FileAliasRecord record(conf_, folder_);
  AliasSystem system = sys.Make(&clock, 0x00010001);
  // RemoveLeftovers clears dead runs' entries on its own, without adding any alias.
  RemoveLeftovers(record, system);
  EXPECT_EQ(sys.log, (std::vector<std::string>{"unneigh 2", "unroute 2", "unlink-route 2 src 192.168.0.10"}));
}

TEST_F(RunsFolder, AnAddressAnotherRunAlreadyHasIsDrawnAgain) {
  testing_support::FakeClock clock;
  FakeSystem sys;
  // The first draw gives 169.254.1.1, which is taken.
  sys.addresses.insert({2, Ip("169.254.1.1")});
  FileAliasRecord record(conf_, folder_);
  AdapterTable table = TableWith(nullptr);
  AliasAddresses aliases(table, record, sys.Make(&clock, 0x00000000));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_NE(aliases.AliasTexts()[0], "169.254.1.1");
  EXPECT_EQ(aliases.AliasTexts()[0].rfind("169.254.", 0), 0u);
  aliases.RemoveAliasAddresses();
  EXPECT_EQ(sys.addresses.size(), 1u);
}

TEST_F(RunsFolder, LeftoversOutsideTheLinkLocalNetworkAreNeverRemoved) {
  // A forged entry must not make a privileged run delete the PC's own address.
  OtherRun([](FileAliasRecord& r) { r.Claim(2, "192.168.1.10"); }, false);
  testing_support::FakeClock clock;
  FakeSystem sys;
  sys.addresses.insert({2, Ip("192.168.1.10")});
  FileAliasRecord record(conf_, folder_);
  AdapterTable table = TableWith(nullptr);
  AliasAddresses aliases(table, record, sys.Make(&clock, 0x00010001));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_EQ(sys.addresses.count({2, Ip("192.168.1.10")}), 1u);
  aliases.RemoveAliasAddresses();
}


// Temporary addresses for devices outside the subnets of the adapter their
// answer came in on: adapter 2 is on 10.20.0.10/16.
struct FakeLink {
  std::map<std::pair<unsigned, uint32_t>, uint8_t> addresses{{{2, Ip("10.20.0.10")}, 16}};
  std::set<uint32_t> arp_answers;  // addresses that answer ARP on adapter 2
  int arp_error = 0;
  std::vector<std::string> log;

  TemporaryAliases::System Make(uint32_t random) {
    TemporaryAliases::System s;
    s.read_adapters = [this](std::vector<platform::Adapter>& out) {
      out.clear();
      // Adapters 2 and 3 are always listed, each with the addresses the map holds for it.
      for (unsigned index : {2u, 3u}) {
        platform::Adapter a;
        a.index = index;
        a.name = index == 2 ? "eth0" : "wlan0";
        for (const auto& [key, prefix] : addresses)
          if (key.first == index) a.addresses.push_back({key.second, prefix, true});
        out.push_back(a);
      }
      return 0;
    };
    s.add_address = [this](unsigned ifindex, uint32_t a, uint8_t prefix, platform::AddressContext* c) {
      if (!addresses.emplace(std::make_pair(ifindex, a), prefix).second) return -EEXIST;
      log.push_back("add " + FakeSystem::Text(a) + "/" + std::to_string(prefix));
      *c = platform::AddressContext{ifindex, a, prefix};
      return 0;
    };
    s.delete_address = [this](const platform::AddressContext& c) {
      auto it = addresses.find({c.ifindex, c.address_be});
      if (it == addresses.end() || it->second != c.prefix) return -EADDRNOTAVAIL;
      addresses.erase(it);
      log.push_back("del " + FakeSystem::Text(c.address_be) + "/" + std::to_string(c.prefix));
      return 0;
    };
    s.add_route = [this](unsigned, uint32_t device, uint32_t source) {
      log.push_back("route " + FakeSystem::Text(device) + " src " + FakeSystem::Text(source));
      return 0;
    };
    s.delete_route = [this](unsigned, uint32_t device, uint32_t) {
      log.push_back("unroute " + FakeSystem::Text(device));
      return 0;
    };
    s.answers_arp = [this](unsigned ifindex, uint32_t a) {
      EXPECT_EQ(ifindex, 2u);
      log.push_back("arp " + FakeSystem::Text(a));
      // When arp_error is set, every probe returns it. Otherwise a probe returns 1 for an address
      // in arp_answers and 0 for any other.
      return arp_error != 0 ? arp_error : static_cast<int>(arp_answers.count(a));
    };
    s.random = [random] { return random; };
    // The alias clean-up sees the same address map and adapter list; its other deletions do
    // nothing.
    s.aliases.delete_address = s.delete_address;
    s.aliases.delete_neighbour = [](unsigned, uint32_t) { return 0; };
    s.aliases.delete_route = [](unsigned, uint32_t, uint32_t) { return 0; };
    s.aliases.delete_link_route = [](unsigned, uint32_t, uint32_t) { return 0; };
    s.aliases.read_adapters = s.read_adapters;
    return s;
  }
};

TEST_F(RunsFolder, ADeviceOutsideTheAdaptersSubnetsGetsAFreeAddressOfItsOwnSubnetForThisRunOnly) {
  FakeLink link;
  // random 5 -> the first candidate is .7; it answers ARP, .8 does not.
  link.arp_answers = {Ip("192.168.0.7")};
  FileAliasRecord record(conf_, folder_);
  {
    TemporaryAliases temporary(record, link.Make(5));
    auto result = temporary.Reach(Ip("192.168.0.99"), 2);
    ASSERT_EQ(result.outcome, TemporaryAliases::Outcome::kAdded);
    EXPECT_EQ(result.address, "192.168.0.8");
    EXPECT_EQ(result.Describe("192.168.0.99"),
              "192.168.0.99 is outside the subnets of eth0: reached through the temporary address 192.168.0.8 on eth0");
    EXPECT_EQ(link.log, (std::vector<std::string>{"arp 192.168.0.7", "arp 192.168.0.8", "add 192.168.0.8/32",
                                                  "route 192.168.0.99 src 192.168.0.8"}));
    std::ifstream entry(folder_ + "/" + record.RunName() + ".run");
    std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    // The run's entry records the temporary address with its /32, the form a later run checks
    // before removing it.
    EXPECT_NE(text.find("alias=2 192.168.0.8/32\n"), std::string::npos) << text;

    // Another device of that subnet goes through the same address.
    link.log.clear();
    result = temporary.Reach(Ip("192.168.0.98"), 2);
    EXPECT_EQ(result.address, "192.168.0.8");
    EXPECT_EQ(link.log, std::vector<std::string>{"route 192.168.0.98 src 192.168.0.8"});
    link.log.clear();
  }
  // On destruction, the host routes go in the order they were added, then the address, and the
  // entry loses its alias line.
  EXPECT_EQ(link.log, (std::vector<std::string>{"unroute 192.168.0.99", "unroute 192.168.0.98", "del 192.168.0.8/32"}));
  EXPECT_EQ(link.addresses.size(), 1u);
  std::ifstream entry(folder_ + "/" + record.RunName() + ".run");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("alias="), std::string::npos) << "nothing left in the record: " << text;
}

TEST_F(RunsFolder, NoTemporaryAddressWhereTheDeviceIsReachedAlreadyOrNothingCanBeAdded) {
  struct Case {
    const char* device;
    unsigned ifindex;
    int arp_error;
    TemporaryAliases::Outcome outcome;
    int error;
  };
  using O = TemporaryAliases::Outcome;
  // Reach is not needed for a device in the adapter's subnet, for a link-local device, or for
  // adapter index 0 or one not listed. An ARP error makes it fail and is passed through as the
  // error.
  const Case cases[] = {
      {"10.20.3.4", 2, 0, O::kNotNeeded, 0},         // in the adapter's subnet
      {"169.254.3.4", 2, 0, O::kNotNeeded, 0},       // link-local: the aliases' work
      {"192.168.0.99", 0, 0, O::kNotNeeded, 0},      // the adapter is not known
      {"192.168.0.99", 9, 0, O::kNotNeeded, 0},      // nor listed
      {"192.168.0.99", 2, -EPERM, O::kFailed, -EPERM},  // no CAP_NET_RAW for ARP
  };
  for (const Case& c : cases) {
    FakeLink link;
    link.arp_error = c.arp_error;
    FileAliasRecord record(conf_, folder_);
    TemporaryAliases temporary(record, link.Make(0));
    auto result = temporary.Reach(Ip(c.device), c.ifindex);
    EXPECT_EQ(result.outcome, c.outcome) << c.device << " on " << c.ifindex;
    EXPECT_EQ(result.error, c.error) << c.device;
    EXPECT_EQ(link.addresses.size(), 1u) << c.device;
  }
  // Every candidate in use.
  FakeLink link;
  for (int host = 1; host < 255; ++host) link.arp_answers.insert(Ip(("192.168.0." + std::to_string(host)).c_str()));
  FileAliasRecord record(conf_, folder_);
  TemporaryAliases temporary(record, link.Make(0));
  auto result = temporary.Reach(Ip("192.168.0.99"), 2);
  EXPECT_EQ(result.outcome, TemporaryAliases::Outcome::kFailed);
  EXPECT_EQ(result.error, -EADDRNOTAVAIL);
  EXPECT_EQ(link.addresses.size(), 1u);
}

TEST_F(RunsFolder, ALiveRunsTemporaryAddressIsSharedAndADeadRunsIsRemoved) {
  FakeLink link;
  link.addresses[{2, Ip("192.168.0.50")}] = 32;
  pid_t live = OtherRun([](FileAliasRecord& r) { r.Claim(2, "192.168.0.50/32"); }, true);
  FileAliasRecord record(conf_, folder_);
  {
    TemporaryAliases temporary(record, link.Make(0));
    auto result = temporary.Reach(Ip("192.168.0.99"), 2);
    EXPECT_EQ(result.outcome, TemporaryAliases::Outcome::kShared);
    EXPECT_EQ(result.address, "192.168.0.50");
  }
  EXPECT_EQ(link.addresses.count({2, Ip("192.168.0.50")}), 1u) << "the other run still uses it";

  // Killed without its clean-up: the next run removes its address, and only
  // a /32 (the PC's own 10.20.0.10/16 is never taken for one).
  Kill(live);
  OtherRun([](FileAliasRecord& r) { r.Claim(2, "10.20.0.10/32"); }, false);
  {
    TemporaryAliases temporary(record, link.Make(0));
    auto result = temporary.Reach(Ip("172.16.5.5"), 2);
    EXPECT_EQ(result.outcome, TemporaryAliases::Outcome::kAdded);
    EXPECT_EQ(link.addresses.count({2, Ip("192.168.0.50")}), 0u);
    EXPECT_EQ(link.addresses.count({2, Ip("10.20.0.10")}), 1u);
  }
  // The temporary address this Reach added went with its instance, leaving only 10.20.0.10.
  EXPECT_EQ(link.addresses.size(), 1u);
}

TEST_F(RunsFolder, AnotherUsersDeadRunCannotHaveATemporaryAddressRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give an entry another owner";
  FakeLink link;
  link.addresses[{2, Ip("192.168.0.50")}] = 32;
  OtherRun([](FileAliasRecord& r) { r.Claim(2, "192.168.0.50/32"); }, false);
  for (const auto& name : Files()) {
    if (name.ends_with(".run")) {
      ASSERT_EQ(::chown((folder_ + "/" + name).c_str(), 65534, 65534), 0);
    }
  }
  FileAliasRecord record(conf_, folder_);
  TemporaryAliases temporary(record, link.Make(0));
  temporary.Reach(Ip("172.16.5.5"), 2);
  EXPECT_EQ(link.addresses.count({2, Ip("192.168.0.50")}), 1u);
}

}  // namespace
