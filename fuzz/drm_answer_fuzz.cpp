// Discovery answers come from anyone on the LAN.
#include <cstring>

#include "discovery/device_registry.h"
#include "discovery/drm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DRMDeviceInfo info;
  if (!drm::DecodeAnswer(data, size, info)) return 0;
  // Every text field must come out terminated inside its room.
  if (strnlen(info.model, sizeof info.model) > 40 || strnlen(info.product, sizeof info.product) > 40 ||
      strnlen(info.short_text, sizeof info.short_text) > 5 || strnlen(info.ip, sizeof info.ip) >= sizeof info.ip)
    __builtin_trap();
  if (info.http_port == 0) __builtin_trap();
  FoundDevice record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(static_cast<DRMDeviceInfo*>(&record), &info, sizeof info);
  DeviceRegistry registry;
  registry.SetShowAllModels(size % 2 == 0);
  registry.AddDevice(record);
  (void)ShownModel(record);
  return 0;
}
