#include "gui/wizard/setup_flow.h"

namespace wizard {
namespace {

NextPage Go(SetupPage page, const SetupFacts& facts) { return NextPage{page, true, facts.network_type}; }

// After DDNS, or where DDNS is left out. A closed wireless question keeps
// the user on the page: after the DDNS page the Apply page waits behind it,
// after the network step nothing does, and Next asks again.
NextPage ToWirelessOrApply(const SetupFacts& facts, const SetupCalls& calls, bool closed_appends_apply) {
  if (facts.mobile_view) calls.ask(Question::kMobileAccess);
  if (!facts.wireless || facts.network_type == NETWORK_PPPOE) return Go(SetupPage::kApply, facts);
  switch (calls.ask(Question::kWireless)) {
    case Answer::kYes:
      return Go(facts.smart ? SetupPage::kSmartWireless : SetupPage::kClassicWireless, facts);
    case Answer::kNo:
      return Go(SetupPage::kApply, facts);
    case Answer::kClosed:
      break;
  }
  if (!closed_appends_apply) return Go(SetupPage::kNone, facts);
  NextPage next = Go(SetupPage::kApply, facts);
  next.select = false;
  return next;
}

NextPage AfterNetwork(const SetupFacts& facts, const SetupCalls& calls) {
  if (!calls.network_done()) return Go(SetupPage::kNone, facts);
  bool ddns = true;
  // Asked even where DDNS is left out below: the question comes first.
  if (facts.smart && facts.network_type == NETWORK_PUBLIC_FIXED && calls.ask(Question::kDDNS) != Answer::kYes)
    ddns = false;
  if (!facts.ddns_offered) ddns = false;
  if (ddns) return Go(!facts.smart && facts.port_forwarding ? SetupPage::kPortForwarding : SetupPage::kDDNS, facts);
  return ToWirelessOrApply(facts, calls, false);
}

}  // namespace

NextPage NextSetupPage(SetupPage from, const SetupFacts& facts, const SetupCalls& calls) {
  switch (from) {
    case SetupPage::kSystem:
      if (facts.smart)
        return facts.network_type == NETWORK_PPPOE && !facts.onvif ? Go(SetupPage::kPPPoE, facts)
                                                                   : AfterNetwork(facts, calls);
      if (facts.pppoe_offered && calls.ask(Question::kPPPoE) == Answer::kYes)
        return NextPage{SetupPage::kPPPoE, true, NETWORK_PPPOE};
      return NextPage{SetupPage::kLAN, true, kManualNetworkLAN};
    case SetupPage::kLAN:
      return AfterNetwork(facts, calls);
    case SetupPage::kPPPoE:
      if (facts.ddns_offered) return Go(SetupPage::kDDNS, facts);
      if (facts.mobile_view) calls.ask(Question::kMobileAccess);
      return Go(SetupPage::kApply, facts);
    case SetupPage::kPortForwarding:
      return Go(SetupPage::kDDNS, facts);
    case SetupPage::kDDNS:
      return ToWirelessOrApply(facts, calls, true);
    case SetupPage::kSmartWireless:
      return Go(SetupPage::kWirelessStatus, facts);
    case SetupPage::kWirelessStatus:
    case SetupPage::kClassicWireless:
      return Go(SetupPage::kApply, facts);
    case SetupPage::kApply:
    case SetupPage::kNone:
      break;
  }
  return Go(SetupPage::kNone, facts);
}

}  // namespace wizard
