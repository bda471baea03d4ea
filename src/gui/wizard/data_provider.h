#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "gui/common/ui_engine.h"
#include "session/settings_model.h"

namespace session {
class Interaction;
}  // namespace session

namespace wizard {

class DataProvider : public IDataProvider {
 public:
  DataProvider(session::CDeviceSettings& settings, session::Interaction* interaction);

  int32_t SetValue(int item, const std::string& text) override;
  std::string GetValue(int item) override;

  // The PC clock that item 5 shows; tests fix it.
  void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }

 private:
  session::CDeviceSettings& settings_;
  session::Interaction* interaction_;

  session::WirelessRecord wireless_;
  int32_t time_mode_ = 0;
  std::string date_, time_;
  std::string ddns_host_part_, ddns_domain_, ddns_server_, ddns_user_, ddns_password_, ddns_provider_;
  bool ddns_enabled_ = false;
  std::function<std::time_t()> now_;
};

}  // namespace session
