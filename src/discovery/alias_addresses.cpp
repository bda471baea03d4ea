#include "discovery/alias_addresses.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/netif.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kAliasNetwork = 0x0000FEA9;  // 169.254.0.0, network order
constexpr uint32_t kFactoryAddress = 0x6300A8C0;  // 192.168.0.99, network order
constexpr uint8_t kAliasPrefix = 16;
constexpr int kAttempts = 32;
constexpr int kConfirmPolls = 17;
constexpr uint32_t kConfirmPauseMs = 300;
constexpr int32_t kMaxInterfaces = 32;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::string Key(uint32_t index) { return std::to_string(index); }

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

}  // namespace

FileAliasRecord::FileAliasRecord() : path_(DefaultRecordPath()) {}
FileAliasRecord::FileAliasRecord(std::string path) : path_(std::move(path)) {}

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
  return it == values.end() ? std::string() : it->second;
}

void FileAliasRecord::Write(uint32_t adapter_index, const std::string& address_text) {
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

int32_t AliasAddresses::AddAliasAddresses() {
  if (aliases_added_) return 0;
  RemoveStaleAliases();
  return AddAliases();
}

void AliasAddresses::RemoveStaleAliases() {
  for (auto& adapter : table_) {
    std::string stored = record_.Read(adapter.index);
    if (stored.empty()) continue;
    for (const auto& entry : adapter.addresses) {
      if (stored != entry.address_text) continue;
      if (sys_.delete_address(entry.context) == 0) {
        platform::Trace("AliasAddresses", "removed alias %s left by an earlier run", entry.address_text);
        record_.Write(adapter.index, "");
      }
    }
  }
}

int32_t AliasAddresses::AddAliases() {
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
  for (int32_t round = 0; round < count; ++round) {
    while (next < table_.size() && table_[next].addresses.empty()) ++next;
    if (next >= table_.size()) break;
    size_t pos = next++;
    AdapterRecord& adapter = table_[pos];
    if (adapter.kind == ADAPTER_KIND_PPP) continue;

    int noted = sys_.interface_count();
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
      uint32_t r = sys_.random();
      uint8_t x = static_cast<uint8_t>(1 + r % 253), y = static_cast<uint8_t>(1 + (r >> 16) % 253);
      uint32_t alias = htonl(0xA9FE0000u | static_cast<uint32_t>(x) << 8 | y);
      char text[16];
      FormatIpv4(alias, text);
      platform::AddressContext context;
      int added = sys_.add_address(adapter.index, alias, kAliasPrefix, &context);
      if (added != 0) last_error_ = added;
      if (added == -ENODEV || added == -ENXIO || added == -EIO) {
        // The adapter cannot take an address (general failure, no device).
        if (!any_confirmed) return -1;
        record_.Write(adapter.index, text);
        done = true;
        break;
      }
      if (added != 0) {
        platform::Trace("AliasAddresses", "adding %s to %s refused: %s", text, adapter.name, std::strerror(-added));
        return added;
      }
      contexts_[pos] = context;
      has_context_[pos] = true;
      bool confirmed = false;
      for (int poll = 0; poll < kConfirmPolls && !confirmed; ++poll) {
        if (poll > 0) sys_.clock->SleepMs(kConfirmPauseMs);
        confirmed = noted >= 0 && sys_.interface_count() != noted;
      }
      if (!confirmed) {
        // Only this attempt's address goes: the aliases already confirmed on
        // other adapters stay in use and in the record.
        sys_.delete_address(context);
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
    if (!done) return -1;
  }

  for (const auto& adapter : table_)
    sys_.add_neighbour(adapter.index, kAliasNetwork, kBroadcastMac, sizeof kBroadcastMac);  // failures ignored
  for (const auto& adapter : table_) sys_.add_route(adapter.index, kFactoryAddress, kAliasNetwork);
  return 0;
}

void AliasAddresses::RemoveAliasAddresses() {
  if (!procedure_) return;
  for (const auto& adapter : table_) sys_.delete_neighbour(adapter.index, kAliasNetwork);
  for (const auto& adapter : table_) sys_.delete_route(adapter.index, kFactoryAddress, kAliasNetwork);
  procedure_ = false;
  if (!aliases_added_) return;
  for (size_t pos = 0; pos < table_.size() && pos < has_context_.size(); ++pos) {
    if (!has_context_[pos]) continue;
    if (sys_.delete_address(contexts_[pos]) == 0) {
      record_.Write(table_[pos].index, "");
      has_context_[pos] = false;
      alias_texts_[pos].clear();
    }
  }
}
