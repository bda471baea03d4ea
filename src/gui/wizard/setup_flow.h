#pragma once

#include <cstdint>
#include <functional>

#include "netenv/network_analysis.h"

// The setup wizard's page order, decided in one place and without a window:
// the dialog appends the page this returns when Next is pressed on the last
// page. Questions that steer the order are asked through the caller, so that
// tests answer them from a table.
namespace wizard {

enum class SetupPage {
  kNone,  // no page follows yet: the user stays
  kSystem,
  kPPPoE,
  kLAN,
  kPortForwarding,
  kDDNS,
  kSmartWireless,
  kWirelessStatus,
  kClassicWireless,
  kApply,
};

enum class Question {
  kPPPoE,         // Manual Setup: set up PPPoE?
  kDDNS,          // Smart Setup on a public fixed address: set up DDNS?
  kMobileAccess,  // access the device by mobile phone?
  kWireless,      // set up the wireless configuration?
};

// A message box closed without Yes or No is kClosed.
enum class Answer { kYes, kNo, kClosed };

// Manual Setup's network type when the user did not choose PPPoE: none of
// the environment analysis' types.
inline constexpr int32_t kManualNetworkLAN = 6;

// What the order depends on besides the answers.
struct SetupFacts {
  bool smart = false;
  // Smart Setup: the environment's NetworkType. Manual Setup: NETWORK_PPPOE
  // or kManualNetworkLAN once the System page is left.
  int32_t network_type = NETWORK_UNCONNECTED;
  bool pppoe_offered = false;  // Manual Setup may ask for PPPoE
  bool ddns_offered = false;   // DDNS supported and the model not excluded
  bool port_forwarding = false;
  bool wireless = false;
  bool mobile_view = false;
  // Another maker's camera (ONVIF): it cannot dial PPPoE, so Smart Setup
  // gives it a LAN address even where the PC's network is PPPoE.
  bool onvif = false;
};

struct SetupCalls {
  // Asks the user and notes the answer in the settings.
  std::function<Answer(Question)> ask;
  // The network step ends here: the dialog sets the device's network (Smart
  // Setup finds its address). false when it could not: the user stays.
  std::function<bool()> network_done;
};

struct NextPage {
  SetupPage page = SetupPage::kNone;
  // false: the page is appended, but the user stays where he is.
  bool select = true;
  // The network type from here on (Manual Setup's answer on the System page).
  int32_t network_type = NETWORK_UNCONNECTED;
};

// The page that follows `from`, asking what it must ask, in order.
NextPage NextSetupPage(SetupPage from, const SetupFacts& facts, const SetupCalls& calls);

}  // namespace wizard
