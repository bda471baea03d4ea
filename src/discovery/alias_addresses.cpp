#include "discovery/alias_addresses.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/netif.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kAliasNetwork = 0x0000FEA9;  // 169.254.0.0, network order
constexpr uint32_t kFactoryAddress = 0x6300A8C0;  // 192.168.0.99, network order
constexpr uint8_t kAliasPrefix = 16;
// Random addresses drawn per adapter; when every one of them is taken (-EEXIST) or never
// confirmed, AddAliases returns -1.
constexpr int kAttempts = 32;
// The first poll runs at once and each later one waits kConfirmPauseMs, so an attempt waits at
// most 16 × 300 = 4800 ms before it is dropped.
constexpr int kConfirmPolls = 17;
constexpr uint32_t kConfirmPauseMs = 300;
// Capacity of the index array handed to interface_indexes; the count it returns bounds the number
// of adapter rounds.
constexpr int32_t kMaxInterfaces = 32;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Decimal adapter index, for example 3 -> "3", used both as the settings key and in the "alias="
// and "shared=" lines of run entries.
std::string Key(uint32_t index) { return std::to_string(index); }

// XDG_CONFIG_HOME counts only when it is an absolute path; otherwise $HOME/.config is used, with
// /tmp standing in for a missing HOME.
std::string DefaultRecordPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "/tmp") + "/.config";
  }
  return base + "/Camera Installer/Camera Installer.conf";
}

constexpr int kFolderLockTries = 250;
constexpr useconds_t kFolderLockPauseUs = 20000;


// For example folder "/run/lock/snav", name "1234-5678" and suffix ".run" give
// "/run/lock/snav/1234-5678.run".
std::string RunFile(const std::string& folder, const std::string& name, const char* suffix) {
  return folder + "/" + name + suffix;
}

// The process's start time in clock ticks after boot, 0 when unknown: with
// the process id it names one run, even after the id is reused.
uint64_t ProcessStart(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so the fields are counted after the
  // last ')' only.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  // Fields after the command: state is the third of the line, start time the 22nd.
  for (int n = 3; n <= 22 && (fields >> field); ++n)
    if (n == 22) return std::strtoull(field.c_str(), nullptr, 10);
  // An unreadable stat file, or one with fewer than 22 fields, gives 0, which RunAlive treats as
  // unknown.
  return 0;
}

// The inode of the namespace link names the network namespace; 0 when stat fails.
uint64_t OwnNetns() {
  struct stat st {};
  return ::stat("/proc/self/ns/net", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

std::string ReadSmallFile(const std::string& path) {
  // O_NOFOLLOW refuses a symlink placed in the shared folder, and O_NONBLOCK keeps a FIFO from
  // blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // Reading stops at end of file, on an error, or once at least 65536 bytes are in, so a large
  // file cannot grow the text without bound.
  return text;
}

bool ParseRunEntry(const std::string& text, FileAliasRecord::RunEntry& entry, uint32_t& pid, uint64_t& start) {
  std::istringstream lines(text);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    any = true;
    if (key == "pid") {
      pid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "start") {
      start = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "netns") {
      entry.netns = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "alias") {
      size_t space = value.find(' ');
      if (space == std::string::npos) continue;
      entry.aliases.insert({static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)), value.substr(space + 1)});
    } else if (key == "shared") {
      entry.shared.insert(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
    }
  }
  return any;
}

// A live run holds the lock on its lock file; where the lock cannot be
// tried, the process id with its start time decides.
bool RunAlive(const std::string& folder, const std::string& name, uint32_t pid, uint64_t start) {
  // A missing lock file means the run is gone; any other open failure falls through to the pid and
  // start-time check.
  int fd = ::open(RunFile(folder, name, ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return false;
  if (fd >= 0) {
    // A shared lock can be taken only while no run holds the exclusive one, so success means dead,
    // and the probe lock is dropped at once. EWOULDBLOCK means alive, and any other error falls
    // through to the pid check.
    int rc = ::flock(fd, LOCK_SH | LOCK_NB);
    int error = errno;
    if (rc == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    if (rc == 0) return false;
    if (error == EWOULDBLOCK) return true;
  }
  // Both values must be known, and the start time guards against a pid reused by another process.
  return pid != 0 && start != 0 && ProcessStart(pid) == start;
}

// Whether a network namespace may still exist: a process in it or a mount
// of it (ip netns) keeps it. Processes whose namespace this user cannot read
// are passed over: the run that wrote an entry was in the namespace, and only
// its user or root can remove the entry.
bool NetnsMayExist(uint64_t inode) {
  // The tag has the form readlink gives for /proc/<pid>/ns/net, for example inode 42 ->
  // "net:[42]"; in mountinfo it is matched with spaces around it, so it matches a whole field
  // only.
  const std::string tag = "net:[" + std::to_string(inode) + "]";
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" " + tag + " ") != std::string::npos) return true;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;  // nothing to tell by
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    // Only names starting with a nonzero digit are process ids; readlink fails on other users'
    // processes, which are then passed over.
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char link[64] = {};
    const std::string path = std::string("/proc/") + e->d_name + "/ns/net";
    ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0 && tag == std::string(link, static_cast<size_t>(n))) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  // False only when neither a mount nor a readable process showed the namespace.
  return found;
}

// Compared in host order: 169.254 is 0xA9FE in the top 16 bits.
bool IsLinkLocal(uint32_t address_be) { return (ntohl(address_be) & 0xFFFF0000u) == 0xA9FE0000u; }

// Prefix 0 is special-cased because shifting a 32-bit value by 32 is undefined; for example prefix
// 24 gives ~0u << 8 = 0xFFFFFF00, then network order.
uint32_t MaskBe(uint8_t prefix) { return prefix == 0 ? 0 : htonl(~0u << (32 - prefix)); }

bool HoldsFactoryAddress(const platform::AdapterAddress& a) {
  return a.prefix > 0 && a.prefix < 32 && ((a.address_be ^ kFactoryAddress) & MaskBe(a.prefix)) == 0;
}

// The instances whose aliases are in place, told of every discovery answer.
std::mutex& ListenersLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by ListenersLock: Listen and NoteAnswer both take it before touching the list.
std::vector<AliasAddresses*>& Listeners() {
  static std::vector<AliasAddresses*> listeners;
  return listeners;
}

// The address is stored even when it is not link-local; the result is true only for parsable text
// inside 169.254/16.
bool LinkLocalAddress(const std::string& text, uint32_t* address_be) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address_be = a.s_addr;
  return (ntohl(a.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
}

}  // namespace

// The one-path constructor leaves runs_folder_ empty, so RunsUsable is false and every multi-run
// call behaves like the base class's defaults.
FileAliasRecord::FileAliasRecord() : FileAliasRecord(DefaultRecordPath(), DefaultRunsFolder()) {}
FileAliasRecord::FileAliasRecord(std::string path) : path_(std::move(path)) {}
FileAliasRecord::FileAliasRecord(std::string path, std::string runs_folder)
    : path_(std::move(path)), runs_folder_(std::move(runs_folder)) {}

// own_lock_fd_ is set only once StartOwnEntry has succeeded; closing it frees the flock, which
// marks this run dead to others.
FileAliasRecord::~FileAliasRecord() {
  if (own_lock_fd_ >= 0) {
    // A run that took back everything leaves no entry; one that could not
    // keeps it, and its free lock tells the next run to tidy up.
    Lock();
    // The files go under the folder lock, so no other run reads the entry while it is being
    // removed.
    if (own_.aliases.empty() && own_.shared.empty()) {
      for (const char* suffix : {".run", ".lock"}) ::unlink(RunFile(runs_folder_, own_.name, suffix).c_str());
    }
    Unlock();
    ::close(own_lock_fd_);
  }
  if (folder_lock_fd_ >= 0) ::close(folder_lock_fd_);
}

std::string FileAliasRecord::DefaultRunsFolder() {
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock/snav";
  return "/tmp/snav-aliases";
}

// Section headers, lines starting with '#' or ';', and lines without '=' are skipped; a later
// duplicate key overwrites an earlier one; a missing file gives an empty map.
std::map<std::string, std::string> FileAliasRecord::Load() const {
  std::map<std::string, std::string> values;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '[' || line[0] == '#' || line[0] == ';') continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string FileAliasRecord::Read(uint32_t adapter_index) {
  auto values = Load();
  auto it = values.find(Key(adapter_index));
  // "" stands both for an adapter never recorded and for one recorded as none.
  return it == values.end() ? std::string() : it->second;
}

// The whole map is rewritten in key order, which is string order ("10" before "2"). Directory,
// write and rename errors are not reported; a failed write leaves the old record as it was.
void FileAliasRecord::Write(uint32_t adapter_index, const std::string& address_text) {
  RecordGuard guard(*this);  // two runs of one user share this file
  auto values = Load();
  values[Key(adapter_index)] = address_text;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  // Written whole and renamed, so a crash never leaves half a record.
  std::string tmp = path_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [k, v] : values) out << k << '=' << v << '\n';
    if (!out) return;
  }
  std::filesystem::rename(tmp, path_, ec);
}

bool FileAliasRecord::RunsUsable() {
  // The outcome is cached: folder_state_ is set to -1 before any check, so every early return
  // leaves the folder marked unusable for this object's life.
  if (folder_state_ != 0) return folder_state_ > 0;
  folder_state_ = -1;
  if (runs_folder_.empty()) return false;
  // Every user's runs meet here: world-writable and sticky, so that each
  // can remove only its own files.
  if (::mkdir(runs_folder_.c_str(), 01777) == 0) ::chmod(runs_folder_.c_str(), 01777);
  struct stat st {};
  // lstat, so a symlink standing in for the folder is refused.
  if (::lstat(runs_folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
    platform::Trace("AliasAddresses", "%s is writable by everyone but not sticky: not used", runs_folder_.c_str());
    return false;
  }
  // flock works on a read-only descriptor; the mode is fixed only when this user owns the file,
  // whatever the umask was.
  folder_lock_fd_ = ::open((runs_folder_ + "/.lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (folder_lock_fd_ < 0) return false;
  struct stat lock_st {};
  if (::fstat(folder_lock_fd_, &lock_st) == 0 && lock_st.st_uid == ::geteuid()) ::fchmod(folder_lock_fd_, 0644);
  // The namespace is read once here; every later comparison of entries uses this value.
  netns_ = OwnNetns();
  folder_state_ = 1;
  return true;
}

void FileAliasRecord::Lock() {
  // Only the outermost Lock takes the flock. The depth counts up even when the flock is never won,
  // so Unlock stays balanced; an unusable folder leaves the depth at 0, and Unlock then does
  // nothing.
  if (!RunsUsable() || lock_depth_++ > 0) return;
  // Bounded: a run stopped while holding the lock must not hang this one.
  for (int i = 0; i < kFolderLockTries; ++i) {
    if (::flock(folder_lock_fd_, LOCK_EX | LOCK_NB) == 0) return;
    // Any error other than a busy lock or an interruption ends the tries at once.
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(kFolderLockPauseUs);
  }
  platform::Trace("AliasAddresses", "the record's lock stays busy; going on without it");
}

void FileAliasRecord::Unlock() {
  if (lock_depth_ == 0) return;
  if (--lock_depth_ == 0) ::flock(folder_lock_fd_, LOCK_UN);
}

bool FileAliasRecord::StartOwnEntry() {
  if (own_lock_fd_ >= 0) return true;
  if (!RunsUsable()) return false;
  // The name pairs the pid with its start time, for example pid 1234 started at tick 5678 ->
  // "1234-5678".
  const std::string name = std::to_string(::getpid()) + "-" + std::to_string(ProcessStart(::getpid()));
  const std::string lock_path = RunFile(runs_folder_, name, ".lock");
  for (int tries = 0; tries < 2 && own_lock_fd_ < 0; ++tries) {
    // O_EXCL never takes over an existing file; after unlinking one that exists, the second try
    // creates a fresh file.
    own_lock_fd_ = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The same name from an earlier boot (the folder outlived it) is stale.
    if (own_lock_fd_ < 0 && errno == EEXIST) ::unlink(lock_path.c_str());
  }
  if (own_lock_fd_ < 0) return false;
  ::fchmod(own_lock_fd_, 0644);
  // The exclusive lock is held for the run's life; another run's RunAlive sees EWOULDBLOCK on it.
  if (::flock(own_lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(own_lock_fd_);
    own_lock_fd_ = -1;
    ::unlink(lock_path.c_str());
    return false;
  }
  own_.name = name;
  own_.netns = netns_;
  return true;
}

void FileAliasRecord::SaveOwnEntry() {
  std::string text = "pid=" + std::to_string(::getpid()) + "\nstart=" + std::to_string(ProcessStart(::getpid())) +
                     "\nuid=" + std::to_string(::geteuid()) + "\nnetns=" + std::to_string(own_.netns) + "\n";
  for (const auto& [index, address] : own_.aliases) text += "alias=" + Key(index) + " " + address + "\n";
  for (uint32_t index : own_.shared) text += "shared=" + Key(index) + "\n";
  const std::string path = RunFile(runs_folder_, own_.name, ".run");
  const std::string tmp = path + ".tmp";
  // Written to a .tmp file and renamed, so readers see either the previous entry or the whole new
  // one; on a failure the previous entry stays.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::fchmod(fd, 0644);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    platform::Trace("AliasAddresses", "cannot write %s", path.c_str());
  }
}

// Only names ending in ".run" are read, so .run.tmp and .lock files are skipped, and so is this
// run's own entry. The owner comes from lstat of the entry file, not from its uid line.
std::vector<FileAliasRecord::RunEntry> FileAliasRecord::OtherRuns(bool alive, bool this_netns) {
  std::vector<RunEntry> runs;
  if (!RunsUsable()) return runs;
  DIR* dir = ::opendir(runs_folder_.c_str());
  if (dir == nullptr) return runs;
  while (dirent* e = ::readdir(dir)) {
    std::string file = e->d_name;
    // The name ".run" alone has nothing before the suffix and is skipped.
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".run") != 0) continue;
    std::string name = file.substr(0, file.size() - 4);
    if (name == own_.name) continue;
    RunEntry entry;
    uint32_t pid = 0;
    uint64_t start = 0;
    if (!ParseRunEntry(ReadSmallFile(runs_folder_ + "/" + file), entry, pid, start)) continue;
    struct stat st {};
    if (::lstat((runs_folder_ + "/" + file).c_str(), &st) != 0) continue;
    entry.owner = st.st_uid;
    // Interface indexes mean nothing in another namespace.
    if ((entry.netns == netns_) != this_netns) continue;
    entry.name = name;
    if (RunAlive(runs_folder_, name, pid, start) == alive) runs.push_back(std::move(entry));
  }
  ::closedir(dir);
  return runs;
}

// own_ joins the live runs, so this run's own claims and holds are never handed out as leftovers.
// Each alias or index is listed once, even when several dead runs name it.
AliasRecordStore::Leftovers FileAliasRecord::FindLeftovers() {
  RecordGuard guard(*this);
  Leftovers left;
  std::vector<RunEntry> live = OtherRuns(true);
  live.push_back(own_);
  auto claimed = [&](const std::pair<uint32_t, std::string>& alias) {
    return std::any_of(live.begin(), live.end(), [&](const RunEntry& r) { return r.aliases.count(alias) != 0; });
  };
  auto held = [&](uint32_t index) {
    return std::any_of(live.begin(), live.end(), [&](const RunEntry& r) { return r.shared.count(index) != 0; });
  };
  const uid_t me = ::geteuid();
  for (const RunEntry& dead : OtherRuns(false)) {
    platform::Trace("AliasAddresses", "run %s ended without its clean-up", dead.name.c_str());
    left.runs.push_back(dead.name);
    for (const auto& alias : dead.aliases) {
      // Any user can write an entry here: an address outside 169.254/16 is
      // taken away only on the word of this user or root.
      if (IsTemporaryAliasText(alias.second) && dead.owner != me && dead.owner != 0) continue;
      if (!claimed(alias) && std::find(left.aliases.begin(), left.aliases.end(), alias) == left.aliases.end())
        left.aliases.push_back(alias);
    }
    for (uint32_t index : dead.shared)
      if (!held(index) && std::find(left.shared.begin(), left.shared.end(), index) == left.shared.end())
        left.shared.push_back(index);
  }
  // What a dead run added in a namespace that is gone went with it; its entry
  // would otherwise stay for good, since no run can be in that namespace again.
  for (const RunEntry& dead : OtherRuns(false, false)) {
    if ((dead.owner != me && me != 0) || NetnsMayExist(dead.netns)) continue;
    platform::Trace("AliasAddresses", "run %s ended in a network namespace that is gone", dead.name.c_str());
    left.runs.push_back(dead.name);
  }
  return left;
}

void FileAliasRecord::Forget(const std::vector<std::string>& runs) {
  if (!RunsUsable()) return;
  RecordGuard guard(*this);
  for (const std::string& name : runs) {
    // Empty names, names with '/' (which would leave the folder) and this run's own name are
    // skipped; unlink failures are ignored.
    if (name.empty() || name.find('/') != std::string::npos || name == own_.name) continue;
    // Another user's files stay (sticky folder); their entries are gone all the same.
    for (const char* suffix : {".run", ".run.tmp", ".lock"}) ::unlink(RunFile(runs_folder_, name, suffix).c_str());
  }
}

bool FileAliasRecord::AliasInUse(uint32_t adapter_index, const std::string& address_text) {
  RecordGuard guard(*this);
  // Only live runs of this namespace count, and both the index and the text must match.
  for (const RunEntry& run : OtherRuns(true))
    if (run.aliases.count({adapter_index, address_text}) != 0) return true;
  return false;
}

void FileAliasRecord::Claim(uint32_t adapter_index, const std::string& address_text) {
  RecordGuard guard(*this);
  // The entry file is created on the first claim; when that fails nothing is recorded.
  if (!StartOwnEntry()) return;
  own_.aliases.insert({adapter_index, address_text});
  SaveOwnEntry();
}

void FileAliasRecord::Unclaim(uint32_t adapter_index, const std::string& address_text) {
  RecordGuard guard(*this);
  // Nothing is written when this run has no entry or never claimed this pair.
  if (own_.name.empty() || own_.aliases.erase({adapter_index, address_text}) == 0) return;
  SaveOwnEntry();
}

void FileAliasRecord::Hold(uint32_t adapter_index) {
  RecordGuard guard(*this);
  if (!StartOwnEntry()) return;
  // The entry is rewritten only when the index was not held before.
  if (own_.shared.insert(adapter_index).second) SaveOwnEntry();
}

bool FileAliasRecord::Release(uint32_t adapter_index) {
  RecordGuard guard(*this);
  // Holds of dead runs do not count; only live runs of this namespace can keep the entries in
  // place.
  if (!own_.name.empty() && own_.shared.erase(adapter_index) != 0) SaveOwnEntry();
  for (const RunEntry& run : OtherRuns(true))
    if (run.shared.count(adapter_index) != 0) return false;
  return true;
}

bool IsTemporaryAliasText(const std::string& text) {
  // "/32" alone, of length 3, is not a temporary alias.
  return text.size() > 3 && text.compare(text.size() - 3, 3, "/32") == 0;
}

void RemoveLeftovers(AliasRecordStore& record, const AliasSystem& sys,
                     const std::set<std::pair<uint32_t, std::string>>& removed) {
  // The guard keeps finding and removing under one lock; the nested Lock calls inside only count
  // depth.
  RecordGuard guard(record);
  // What dead runs left in the shared record and no live run still uses.
  const AliasRecordStore::Leftovers left = record.FindLeftovers();
  bool denied = false;
  // Only EPERM or EACCES mark the run as lacking privilege; other failures, such as an entry
  // already gone, still let the runs be forgotten.
  auto note = [&denied](int rc) { denied = denied || rc == -EPERM || rc == -EACCES; };
  for (const auto& [index, text] : left.aliases) {
    // Aliases that RemoveStaleAliases already deleted are not deleted twice.
    if (removed.count({index, text}) != 0) continue;
    uint32_t address = 0;
    uint8_t prefix = kAliasPrefix;
    if (IsTemporaryAliasText(text)) {
      // A temporary address for one device; its routes go with it.
      in_addr a{};
      if (inet_pton(AF_INET, text.substr(0, text.size() - 3).c_str(), &a) != 1) continue;
      address = a.s_addr;
      prefix = 32;
    } else if (!LinkLocalAddress(text, &address)) {
      continue;  // only this program's kinds of address, whatever the record says
    }
    int rc = sys.delete_address(platform::AddressContext{index, address, prefix});
    note(rc);
    if (rc != 0) continue;
    platform::Trace("AliasAddresses", "removed alias %s left by an earlier run", text.c_str());
    // Only the /16 aliases are in the per-user record, and the record is cleared only while it
    // still names this text.
    if (prefix == kAliasPrefix && record.Read(index) == text) record.Write(index, "");
  }
  std::vector<platform::Adapter> links;
  // The adapters are read only when there is shared work to do; when reading fails, no on-link
  // route is removed.
  if (!left.shared.empty() && sys.read_adapters(links) != 0) links.clear();
  for (uint32_t index : left.shared) {
    // Both are deleted for every leftover index, whether or not they still exist.
    note(sys.delete_neighbour(index, kAliasNetwork));
    note(sys.delete_route(index, kFactoryAddress, kAliasNetwork));
    // A host route onto the link is from an address that holds 192.168.0.99;
    // the kernel took it away with that address if it is gone.
    for (const auto& link : links)
      if (link.index == index)
        for (const auto& a : link.addresses)
          if (HoldsFactoryAddress(a)) note(sys.delete_link_route(index, kFactoryAddress, a.address_be));
  }
  // Without the privilege nothing went: a later run tries again.
  if (!denied) record.Forget(left.runs);
}

// Example: adapters [2, 3, 4], where 3 and 4 hold 192.168.0.x/24, give 2 kThroughAlias, 3 kOnLink
// with its own address as source, and 4 kNone. An adapter missing from links goes through the
// alias.
std::vector<FactoryRoutePlan> PlanFactoryRoutes(const std::vector<unsigned>& adapters,
                                                const std::vector<platform::Adapter>& links) {
  std::vector<FactoryRoutePlan> plan;
  bool through_alias = false, on_link = false;
  for (unsigned index : adapters) {
    FactoryRoutePlan entry;
    entry.ifindex = index;
    entry.route = FactoryRoute::kThroughAlias;
    auto link = std::find_if(links.begin(), links.end(), [index](const platform::Adapter& a) { return a.index == index; });
    if (link != links.end()) {
      auto holder = std::find_if(link->addresses.begin(), link->addresses.end(), HoldsFactoryAddress);
      if (holder != link->addresses.end()) {
        // Only the first holder gets the on-link route; later holders get none.
        entry.route = on_link ? FactoryRoute::kNone : FactoryRoute::kOnLink;
        entry.source_be = on_link ? 0 : holder->address_be;
        on_link = true;
      }
    }
    through_alias = through_alias || entry.route == FactoryRoute::kThroughAlias;
    plan.push_back(entry);
  }
  // Nothing to go before: the subnet route alone takes the device.
  if (!through_alias)
    for (auto& entry : plan) entry = FactoryRoutePlan{entry.ifindex, FactoryRoute::kNone, 0};
  return plan;
}

// System hooks left empty get defaults: the interface count is -1 when listing fails, and the
// default random source is one generator shared by every instance, seeded once.
AliasAddresses::AliasAddresses(AdapterTable& table, AliasRecordStore& record, AliasSystem system)
    : table_(table), record_(record), sys_(std::move(system)) {
  if (!sys_.interface_count) {
    sys_.interface_count = [] {
      std::vector<platform::NetInterface> list;
      return platform::ListIPv4Interfaces(list) == 0 ? static_cast<int>(list.size()) : -1;
    };
  }
  if (!sys_.interface_indexes) {
    sys_.interface_indexes = [](uint32_t* idx, int32_t cap, int32_t* n) {
      return NetenvDetector_GetInterfaceIdxList(idx, cap, n);
    };
  }
  if (!sys_.random) {
    sys_.random = [] {
      static std::mt19937 generator{std::random_device{}()};
      return static_cast<uint32_t>(generator());
    };
  }
  if (sys_.clock == nullptr) sys_.clock = &platform::SystemClock();
}

// Leaving the listener list means NoteAnswer never reaches a destroyed instance; the aliases
// themselves are not removed here.
AliasAddresses::~AliasAddresses() { Listen(false); }

void AliasAddresses::Listen(bool on) {
  std::lock_guard lock(ListenersLock());
  auto& listeners = Listeners();
  // Erasing first keeps a second Listen(true) from adding the instance twice.
  listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
  if (on) listeners.push_back(this);
}

void AliasAddresses::NoteAnswer(uint32_t device_be, unsigned ifindex) {
  // Answers from outside 169.254/16, or with no interface, are dropped before the lock is taken.
  if (!IsLinkLocal(device_be) || ifindex == 0) return;
  std::lock_guard lock(ListenersLock());
  // The lock stays held through each RouteLinkLocalDevice, which is what guards device_routes_.
  for (AliasAddresses* aliases : Listeners()) aliases->RouteLinkLocalDevice(device_be, ifindex);
}

void AliasAddresses::RouteLinkLocalDevice(uint32_t device_be, unsigned ifindex) {
  uint32_t alias = 0;
  for (size_t pos = 0; pos < table_.size() && pos < has_context_.size(); ++pos)
    if (has_context_[pos] && table_[pos].index == ifindex) alias = contexts_[pos].address_be;
  if (alias == 0) return;  // no alias of this run there to send from
  for (const auto& [index, device, source] : device_routes_)
    if (index == ifindex && device == device_be) return;
  const int rc = sys_.add_link_route(ifindex, device_be, alias);
  char device_text[16], alias_text[16];
  FormatIpv4(device_be, device_text);
  FormatIpv4(alias, alias_text);
  if (rc != 0) {
    platform::Trace("AliasAddresses", "no route to %s from %s: %s", device_text, alias_text, std::strerror(-rc));
    return;
  }
  platform::Trace("AliasAddresses", "%s answered on interface %u: routed from %s", device_text, ifindex, alias_text);
  device_routes_.emplace_back(ifindex, device_be, alias);
}

int32_t AliasAddresses::AddAliasAddresses() {
  // After a success the call does nothing and returns 0; after a failure aliases_added_ is still
  // false, so a later call starts over.
  if (aliases_added_) return 0;
  {
    RecordGuard guard(record_);
    RemoveStaleAliases();
  }
  return AddAliases();
}

void AliasAddresses::RemoveStaleAliases() {
  // An alias in the per-user record is deleted only when an address of the adapter table has that
  // exact text and no live run has claimed it; the pairs removed are passed on so that
  // RemoveLeftovers skips them.
  std::set<std::pair<uint32_t, std::string>> removed;
  for (auto& adapter : table_) {
    std::string stored = record_.Read(adapter.index);
    if (stored.empty()) continue;
    // Another live run of this user wrote it: that alias is still in use.
    if (record_.AliasInUse(adapter.index, stored)) continue;
    for (const auto& entry : adapter.addresses) {
      if (stored != entry.address_text) continue;
      if (sys_.delete_address(entry.context) == 0) {
        platform::Trace("AliasAddresses", "removed alias %s left by an earlier run", entry.address_text);
        record_.Write(adapter.index, "");
        removed.insert({adapter.index, stored});
      }
    }
  }

  RemoveLeftovers(record_, sys_, removed);
}

int32_t AliasAddresses::AddAliases() {
  // Set first, so RemoveAliasAddresses also undoes a call that failed partway.
  procedure_ = true;
  contexts_.assign(table_.size(), {});
  has_context_.assign(table_.size(), false);
  alias_texts_.assign(table_.size(), "");

  uint32_t indexes[kMaxInterfaces];
  int32_t count = 0;
  int32_t rc = sys_.interface_indexes(indexes, kMaxInterfaces, &count);
  if (rc != 0) return rc;

  bool any_confirmed = false;
  size_t next = 0;
  // Each round takes the next table position that has addresses; a PPP adapter uses up its round
  // and gets no alias.
  for (int32_t round = 0; round < count; ++round) {
    while (next < table_.size() && table_[next].addresses.empty()) ++next;
    if (next >= table_.size()) break;
    size_t pos = next++;
    AdapterRecord& adapter = table_[pos];
    if (adapter.kind == ADAPTER_KIND_PPP) continue;

    // Confirmation is any change in this count after the addition.
    int noted = sys_.interface_count();
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
      uint32_t r = sys_.random();
      // x and y each fall in 1..253. For r = 0x00050103 (327939): 327939 % 253 = 51, so x = 52; r
      // >> 16 = 5, so y = 6; the alias is 169.254.52.6.
      uint8_t x = static_cast<uint8_t>(1 + r % 253), y = static_cast<uint8_t>(1 + (r >> 16) % 253);
      uint32_t alias = htonl(0xA9FE0000u | static_cast<uint32_t>(x) << 8 | y);
      char text[16];
      FormatIpv4(alias, text);
      // Recorded before it exists, so that a run killed right after the
      // addition still leaves a record of it.
      record_.Claim(adapter.index, text);
      platform::AddressContext context;
      int added = sys_.add_address(adapter.index, alias, kAliasPrefix, &context);
      // A failed addition takes its claim back at once.
      if (added != 0) record_.Unclaim(adapter.index, text);
      // Another run already uses this address here: draw another one.
      if (added == -EEXIST) continue;
      if (added != 0) last_error_ = added;
      // These errors end the call with -1 when no adapter is confirmed yet; otherwise this
      // adapter's attempts end and the next round begins.
      if (added == -ENODEV || added == -ENXIO || added == -EIO) {
        // The adapter cannot take an address (general failure, no device).
        if (!any_confirmed) return -1;
        record_.Write(adapter.index, text);
        done = true;
        break;
      }
      // Any other error ends the call with its errno; aliases already added stay until
      // RemoveAliasAddresses, since procedure_ is set.
      if (added != 0) {
        platform::Trace("AliasAddresses", "adding %s to %s refused: %s", text, adapter.name, std::strerror(-added));
        return added;
      }
      contexts_[pos] = context;
      has_context_[pos] = true;
      bool confirmed = false;
      for (int poll = 0; poll < kConfirmPolls && !confirmed; ++poll) {
        if (poll > 0) sys_.clock->SleepMs(kConfirmPauseMs);
        // An unreadable count (noted < 0) never confirms, so every attempt then waits the full
        // polls.
        confirmed = noted >= 0 && sys_.interface_count() != noted;
      }
      if (!confirmed) {
        // Only this attempt's address goes: the aliases already confirmed on
        // other adapters stay in use and in the record.
        if (sys_.delete_address(context) == 0) record_.Unclaim(adapter.index, text);
        has_context_[pos] = false;
        continue;
      }
      IPAddrEntry entry;
      entry.address = kAliasNetwork;
      std::snprintf(entry.address_text, sizeof entry.address_text, "169.254.0.0");
      entry.mask = htonl(0xFFFF0000u);
      std::snprintf(entry.mask_text, sizeof entry.mask_text, "255.255.0.0");
      adapter.addresses.push_back(entry);
      record_.Write(adapter.index, text);
      alias_texts_[pos] = text;
      aliases_added_ = true;
      any_confirmed = true;
      done = true;
    }
    // All kAttempts draws were taken or unconfirmed.
    if (!done) return -1;
  }

  // Other live runs may use the same entries: each run holds them in the
  // record first, and the last one out removes them.
  RecordGuard guard(record_);
  // Every adapter of the table is held and given the neighbour entry, including PPP ones and those
  // without an alias.
  for (const auto& adapter : table_) record_.Hold(adapter.index);
  for (const auto& adapter : table_)
    sys_.add_neighbour(adapter.index, kAliasNetwork, kBroadcastMac, sizeof kBroadcastMac);  // failures ignored
  std::vector<unsigned> adapters;
  for (const auto& adapter : table_) adapters.push_back(adapter.index);
  std::vector<platform::Adapter> links;
  // Unreadable: no adapter is known to hold the factory address.
  if (sys_.read_adapters(links) != 0) links.clear();
  factory_plan_ = PlanFactoryRoutes(adapters, links);
  for (const FactoryRoutePlan& plan : factory_plan_) {
    if (plan.route == FactoryRoute::kThroughAlias) sys_.add_route(plan.ifindex, kFactoryAddress, kAliasNetwork);
    if (plan.route == FactoryRoute::kOnLink) {
      platform::Trace("AliasAddresses", "192.168.0.99 is on the link of interface %u: routed there", plan.ifindex);
      sys_.add_link_route(plan.ifindex, kFactoryAddress, plan.source_be);
    }
  }
  // Only instances with at least one alias hear of discovery answers.
  if (aliases_added_) Listen(true);
  return 0;
}

void AliasAddresses::RemoveAliasAddresses() {
  if (!procedure_) return;
  // Listening stops first, so no new device route appears while the routes are being removed.
  Listen(false);
  for (const auto& [ifindex, device, alias] : device_routes_) sys_.delete_link_route(ifindex, device, alias);
  device_routes_.clear();
  RecordGuard guard(record_);
  std::vector<bool> last;
  // Every hold is released before anything is deleted, and shared entries go only where this run
  // was the last holder.
  for (const auto& adapter : table_) last.push_back(record_.Release(adapter.index));
  for (size_t pos = 0; pos < table_.size(); ++pos)
    if (last[pos]) sys_.delete_neighbour(table_[pos].index, kAliasNetwork);
  for (size_t pos = 0; pos < table_.size(); ++pos) {
    if (!last[pos]) continue;
    sys_.delete_route(table_[pos].index, kFactoryAddress, kAliasNetwork);
    for (const FactoryRoutePlan& plan : factory_plan_)
      if (plan.ifindex == table_[pos].index && plan.route == FactoryRoute::kOnLink)
        sys_.delete_link_route(plan.ifindex, kFactoryAddress, plan.source_be);
  }
  factory_plan_.clear();
  // Cleared, so a second call returns at once.
  procedure_ = false;
  if (!aliases_added_) return;
  for (size_t pos = 0; pos < table_.size() && pos < has_context_.size(); ++pos) {
    if (!has_context_[pos]) continue;
    // A failed deletion keeps the context and the claim, leaving the record for a later run to
    // clean up.
    if (sys_.delete_address(contexts_[pos]) == 0) {
      const uint32_t index = table_[pos].index;
      record_.Unclaim(index, alias_texts_[pos]);
      // Another run of this user may have written its own alias here since.
      if (record_.Read(index) == alias_texts_[pos]) record_.Write(index, "");
      has_context_[pos] = false;
      alias_texts_[pos].clear();
    }
  }
}
