#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "session/settings_model.h"

namespace session {

class Interaction;

// Moves values between the wizard's controls and the settings model, as
// texts, by binding number.
class IDataProvider {
 public:
  virtual int32_t SetValue(int item, const std::string& text) = 0;
  virtual std::string GetValue(int item) = 0;
  virtual ~IDataProvider() = default;
};

class DataProvider : public IDataProvider {
 public:
  DataProvider(CDeviceSettings& settings, Interaction* interaction);

  int32_t SetValue(int item, const std::string& text) override;
  std::string GetValue(int item) override;

  // The PC clock that item 5 shows; tests fix it.
  void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }

 private:
  CDeviceSettings& settings_;
  Interaction* interaction_;

  WirelessRecord wireless_;
  int32_t time_mode_ = 0;
  std::string date_, time_;
  std::string ddns_host_part_, ddns_domain_, ddns_server_, ddns_user_, ddns_password_, ddns_provider_;
  bool ddns_enabled_ = false;
  std::function<std::time_t()> now_;
};

}  // namespace session
