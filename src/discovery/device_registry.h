#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/drm_types.h"

// One device that answered discovery, as the application lists it.
struct FoundDevice : DRMDeviceInfo {
  int32_t link_local;  // 1 when the address was 169.254.x.y when first listed
  uint32_t arrival_ifindex;  // the PC's interface the last answer came in on, 0 when unknown
};

// "%02X-%02X-%02X-%02X-%02X-%02X"
std::string FormatMac(const uint8_t mac[6]);
// "00-02-D1-11-22-33", "00:02:d1:11:22:33" or "0002D1112233" -> "0002D1112233".
std::optional<std::string> NormaliseMacText(std::string_view text);
// The main list's model column: the product name, else the model up to its first '-'.
std::string ShownModel(const DRMDeviceInfo& info);

// The application's list of devices: filtered by model, one record per MAC,
// in order of first answer. Records keep their index until Clear().
// Note: AddDevice is meant for one thread (the UI thread); the readers may be
// on any thread.
class DeviceRegistry {
 public:
  enum class Event { kAdded, kUpdated };
  // Called after the list changed, outside the lock, with the record's index.
  using EventSink = std::function<void(Event, int32_t index)>;

  DeviceRegistry();

  void SetEventSink(EventSink sink);
  void AddDevice(const FoundDevice& record);
  bool IsAcceptedModel(std::string_view model) const;
  void Clear();

  void SetShowAllModels(bool on);
  bool ShowAllModels() const;

  // Patterns of at most 4 characters; MakerModelFilter() at start.
  void SetModelFilter(std::vector<std::string> patterns);
  // The maker's models: "ORNX", "XQ", "QD", "7PAB".
  static std::vector<std::string> MakerModelFilter();

  size_t Count() const;
  std::optional<FoundDevice> At(int32_t index) const;
  std::vector<FoundDevice> Snapshot() const;

  // Rewrites the model names that some firmware reports under an old name.
  static void NormaliseModel(char model[44]);

 private:
  mutable std::mutex mutex_;
  std::vector<FoundDevice> devices_;
  int32_t counter_ = 0;
  std::vector<std::string> filter_;
  bool show_all_ = false;
  EventSink sink_;
};
