/*
 * Keeps the application's device list: each discovery answer goes through AddDevice. AddDevice
 * copies the record, terminates its text fields and rewrites old model names. Unless all models
 * are shown, it then applies the model filter. Finally it appends a new record or updates the one
 * with the same MAC. All state sits behind one mutex and readers get copies; the event sink is
 * copied under the lock but called after the lock is released, so a sink may call Count, At or
 * Snapshot itself. The free helpers turn MAC bytes and MAC text into one upper-case form and pick
 * the model text the list shows.
 */
#include "discovery/device_registry.h"

#include <cstdio>
#include <cctype>
#include <cstring>

#include "devaccess/model_kind.h"

namespace {

// Stops at the first NUL or after room bytes, so a field that fills its whole array without a
// terminator is read only within that array.
std::string_view FieldText(const char* field, size_t room) {
  return std::string_view(field, strnlen(field, room));
}

// Compares only the first seven characters, so any address text that starts with "169.254" counts
// as link-local.
bool IsLinkLocal(const char* ip) { return std::strncmp(ip, "169.254", 7) == 0; }

// The second piece of the name split at runs of '-', leading ones ignored.
std::string_view SecondPiece(std::string_view name) {
  // Example: "-AB--QD12-x" gives pos 1, end 3, start 5 and stop 9, so "QD12". A name with a single
  // piece, such as "ABC", returns empty at the npos check that follows.
  size_t pos = name.find_first_not_of('-');
  if (pos == std::string_view::npos) return {};
  size_t end = name.find('-', pos);
  if (end == std::string_view::npos) return {};
  size_t start = name.find_first_not_of('-', end);
  if (start == std::string_view::npos) return {};
  size_t stop = name.find('-', start);
  return name.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
}

}  // namespace

std::optional<std::string> NormaliseMacText(std::string_view text) {
  // Twelve digits, or six pairs joined by one kind of separator.
  const bool separated = text.size() == 17;
  if (!separated && text.size() != 12) return std::nullopt;
  const char separator = separated ? text[2] : '\0';
  if (separated && separator != '-' && separator != ':') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // In the separated form every third character from index 2 (2, 5, 8, 11, 14) must equal the
    // separator read at index 2, so a text that mixes '-' and ':' is rejected.
    if (separated && i % 3 == 2) {
      if (c != separator) return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      // Upper-casing makes the dashed, coloned and bare forms of one MAC give the same twelve
      // characters.
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      return std::nullopt;
    }
  }
  return digits;
}

std::string FormatMac(const uint8_t mac[6]) {
  // Six pairs and five dashes make 17 characters, plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::string ShownModel(const DRMDeviceInfo& info) {
  std::string_view product = FieldText(info.product, sizeof info.product);
  if (!product.empty()) return std::string(product);
  std::string_view model = FieldText(info.model, sizeof info.model);
  // With no '-' in the model, find gives npos and substr keeps the whole model.
  return std::string(model.substr(0, model.find('-')));
}

std::vector<std::string> DeviceRegistry::MakerModelFilter() { return {"ORNX", "XQ", "QD", "7PAB"}; }

DeviceRegistry::DeviceRegistry() : filter_(MakerModelFilter()) {}

void DeviceRegistry::SetEventSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void DeviceRegistry::SetModelFilter(std::vector<std::string> patterns) {
  // Patterns are cut to four characters before the lock is taken, so only the assignment runs
  // under it.
  for (auto& p : patterns)
    if (p.size() > 4) p.resize(4);
  std::lock_guard lock(mutex_);
  filter_ = std::move(patterns);
}

void DeviceRegistry::SetShowAllModels(bool on) {
  std::lock_guard lock(mutex_);
  show_all_ = on;
}

bool DeviceRegistry::ShowAllModels() const {
  std::lock_guard lock(mutex_);
  return show_all_;
}

void DeviceRegistry::NormaliseModel(char model[44]) {
  // An empty result leaves the model as it is; otherwise the new name's bytes overwrite the start
  // of the array and the bytes after them stay.
  const std::string_view renamed = devaccess::RenamedModelPrefix(std::string_view(model, strnlen(model, 44)), false);
  if (!renamed.empty()) std::memcpy(model, renamed.data(), renamed.size());
}

bool DeviceRegistry::IsAcceptedModel(std::string_view model) const {
  std::vector<std::string> filter;
  {
    std::lock_guard lock(mutex_);
    // The filter is copied under the lock and matched outside it, so SetModelFilter on another
    // thread cannot change it during the loop.
    filter = filter_;
  }
  model = model.substr(0, std::min<size_t>(model.size(), 44));
  // Reads at most 44 bytes and stops at a NUL, as the model is a fixed field.
  model = model.substr(0, model.find('\0'));
  for (const auto& pattern : filter) {
    // "QD" is not matched as a substring: only a second dash-separated piece that starts with QD,
    // or equals ORNX, accepts the model. So "ABC-QD10" passes this pattern but "QDX-1" does not.
    if (pattern == "QD") {
      std::string_view second = SecondPiece(model);
      if (second.starts_with("QD") || second == "ORNX") return true;
    } else if (model.find(pattern) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

void DeviceRegistry::AddDevice(const FoundDevice& received) {
  FoundDevice record = received;
  // Forcing the last byte to NUL keeps later C-string calls on model and ip inside their arrays.
  record.model[sizeof record.model - 1] = '\0';
  record.ip[sizeof record.ip - 1] = '\0';
  NormaliseModel(record.model);
  // A rejected model returns before the lock is taken, so it neither adds a record nor calls the
  // sink.
  if (!ShowAllModels() && !IsAcceptedModel(FieldText(received.model, sizeof received.model))) return;

  Event event;
  int32_t index;
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.begin();
    // Records are found by their six MAC bytes with a linear search, which keeps one record per
    // MAC.
    for (; it != devices_.end(); ++it)
      if (std::memcmp(it->mac, record.mac, 6) == 0) break;
    if (it != devices_.end()) {
      // A factory link-local answer never replaces a routable address.
      if (IsLinkLocal(record.ip)) return;
      // Only the DRMDeviceInfo part and arrival_ifindex are replaced; link_local keeps the value
      // set when the record was first listed.
      static_cast<DRMDeviceInfo&>(*it) = static_cast<const DRMDeviceInfo&>(record);
      it->arrival_ifindex = record.arrival_ifindex;
      event = Event::kUpdated;
      index = static_cast<int32_t>(it - devices_.begin());
    } else {
      record.link_local = IsLinkLocal(record.ip) ? 1 : 0;
      devices_.push_back(record);
      event = Event::kAdded;
      // counter_ and devices_ grow together here and are reset together by Clear, so the index
      // given to the sink equals the new record's position.
      index = counter_++;
    }
    // Copied under the lock so the call below runs without holding it.
    sink = sink_;
  }
  if (sink) sink(event, index);
}

void DeviceRegistry::Clear() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  // Resetting counter_ along with the list makes indexes start from 0 again.
  counter_ = 0;
}

size_t DeviceRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

std::optional<FoundDevice> DeviceRegistry::At(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return std::nullopt;
  return devices_[static_cast<size_t>(index)];
}

std::vector<FoundDevice> DeviceRegistry::Snapshot() const {
  std::lock_guard lock(mutex_);
  return devices_;
}
