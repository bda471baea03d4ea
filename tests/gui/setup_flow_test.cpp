/*
 * Tests NextSetupPage, the function that picks the setup wizard's next page. A walker starts at
 * the System page and calls it repeatedly. Scripted SetupCalls callbacks answer its questions and
 * report whether network detection succeeded. Every question, network check and page reached is
 * recorded as a space-separated trace and compared with an expected string. After each step the
 * walker copies the returned network type back into the facts, so later steps see the type the
 * System page chose. Two smaller tests cover the network type chosen right after System, and check
 * that Apply and kNone lead nowhere without calling either callback.
 */
#include "gui/wizard/setup_flow.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace wizard {
namespace {

// Short labels keep the expected traces readable. kNone prints "stay" because a walk ending there
// leaves the dialog on its current page.
const char* Name(SetupPage page) {
  switch (page) {
    case SetupPage::kNone: return "stay";
    case SetupPage::kSystem: return "System";
    case SetupPage::kPPPoE: return "PPPoE";
    case SetupPage::kLAN: return "LAN";
    case SetupPage::kPortForwarding: return "Ports";
    case SetupPage::kDDNS: return "DDNS";
    case SetupPage::kSmartWireless: return "Wireless";
    case SetupPage::kWirelessStatus: return "Status";
    case SetupPage::kClassicWireless: return "Classic";
    case SetupPage::kApply: return "Apply";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// Question labels start with "?" so a trace never mixes them up with page names such as "PPPoE" or
// "DDNS".
const char* Name(Question question) {
  switch (question) {
    case Question::kPPPoE: return "?pppoe";
    case Question::kDDNS: return "?ddns";
    case Question::kMobileAccess: return "?mobile";
    case Question::kWireless: return "?wireless";
  }
  return "?";
}

// Result of one walk: the trace, and the network type as it stood after the last step.
struct Walk {
  std::string steps;  // pages, questions and "net", space-separated
  int32_t network_type = 0;
};

// Presses Next on every page from System on, as the dialog does, until the
// user stays or reaches Apply. Unlisted questions are answered No.
Walk WalkFromSystem(SetupFacts facts, const std::map<Question, Answer>& answers, bool network_ok) {
  Walk walk;
  // Adds one blank only between entries, so a trace such as "net Apply" has no leading or trailing
  // space.
  auto note = [&walk](const char* step) { walk.steps += (walk.steps.empty() ? "" : " ") + std::string(step); };
  SetupCalls calls;
  // Each question is recorded before it is answered. Any question missing from the map gets No, so
  // a case needs to list only the answers that matter to it.
  calls.ask = [&](Question q) {
    note(Name(q));
    const auto it = answers.find(q);
    return it == answers.end() ? Answer::kNo : it->second;
  };
  // Records "net" every time detection runs. A network_ok of false makes detection fail; the "no
  // address found" case expects "net stay" from that.
  calls.network_done = [&] {
    note("net");
    return network_ok;
  };
  SetupPage page = SetupPage::kSystem;
  // The cap of 12 steps ends a flow that keeps cycling, so the test fails instead of hanging.
  for (int guard = 0; guard < 12; ++guard) {
    const NextPage next = NextSetupPage(page, facts, calls);
    // Carries the chosen network type forward, as the dialog keeps it between pages.
    facts.network_type = next.network_type;
    note(Name(next.page));
    // A page that is returned but not selected is marked, as in "Apply (behind)", and ends the
    // walk.
    if (!next.select) note("(behind)");
    // The walk stops on stay, on Apply, or on a page that was not selected.
    if (next.page == SetupPage::kNone || next.page == SetupPage::kApply || !next.select) break;
    page = next.page;
  }
  walk.network_type = facts.network_type;
  return walk;
}

// Each case starts from a baseline with every optional feature on. It then sets smart mode and the
// network type, and turns features off through its own change lambda.
TEST(SetupFlow, PageOrderTable) {
  // C is a question box closed without an answer. It is expected to act like No in some places,
  // for example "?pppoe LAN" in manual setup, and to keep the page in others ("stay").
  constexpr Answer Y = Answer::kYes, N = Answer::kNo, C = Answer::kClosed;
  SetupFacts all;
  all.pppoe_offered = all.ddns_offered = all.port_forwarding = all.wireless = all.mobile_view = true;
  // The lambda takes `all` by copy, so one case's changes never leak into another case.
  auto with = [&all](bool smart, int32_t type, auto change) {
    SetupFacts f = all;
    f.smart = smart;
    f.network_type = type;
    change(f);
    return f;
  };
  // The change lambda for cases that keep the baseline unchanged.
  auto same = [](SetupFacts&) {};
  const struct {
    const char* name;
    SetupFacts facts;
    std::map<Question, Answer> answers;
    bool network_ok;
    const char* steps;
  } cases[] = {
      // Manual Setup
      {"manual, PPPoE", with(false, 0, same), {{Question::kPPPoE, Y}}, true, "?pppoe PPPoE DDNS ?mobile Apply"},
      {"manual, LAN, wireless", with(false, 0, same), {{Question::kPPPoE, N}, {Question::kWireless, Y}}, true,
       "?pppoe LAN net Ports DDNS ?mobile ?wireless Classic Apply"},
      {"manual, PPPoE box closed", with(false, 0, same), {{Question::kPPPoE, C}}, true,
       "?pppoe LAN net Ports DDNS ?mobile ?wireless Apply"},
      {"manual, no PPPoE offered, no DDNS",
       with(false, 0, [](SetupFacts& f) { f.pppoe_offered = f.ddns_offered = false; }), {}, true,
       "LAN net ?mobile ?wireless Apply"},
      {"manual, no DDNS, wireless box closed",
       with(false, 0, [](SetupFacts& f) { f.pppoe_offered = f.ddns_offered = false; }),
       {{Question::kWireless, C}}, true, "LAN net ?mobile ?wireless stay"},
      {"manual, DDNS without port forwarding, wireless box closed",
       with(false, 0, [](SetupFacts& f) { f.pppoe_offered = f.port_forwarding = false; }),
       {{Question::kWireless, C}}, true, "LAN net DDNS ?mobile ?wireless Apply (behind)"},
      {"manual, PPPoE, no DDNS", with(false, 0, [](SetupFacts& f) { f.ddns_offered = false; }),
       {{Question::kPPPoE, Y}}, true, "?pppoe PPPoE ?mobile Apply"},
      {"manual, no wireless, no mobile view",
       with(false, 0, [](SetupFacts& f) { f.pppoe_offered = f.wireless = f.mobile_view = false; }), {}, true,
       "LAN net Ports DDNS Apply"},
      {"manual, ONVIF camera",
       with(false, 0, [](SetupFacts& f) {
         // An ONVIF camera with every other feature off expects LAN, the network check and Apply,
         // and no question at all.
         f.onvif = true;
         f.pppoe_offered = f.ddns_offered = f.port_forwarding = f.wireless = f.mobile_view = false;
       }),
       {}, true, "LAN net Apply"},
      // Smart Setup
      {"smart, PPPoE", with(true, NETWORK_PPPOE, same), {}, true, "PPPoE DDNS ?mobile Apply"},
      {"smart, PPPoE network, ONVIF camera: a LAN address",
       with(true, NETWORK_PPPOE, [](SetupFacts& f) {
         // Although the type is NETWORK_PPPOE, an ONVIF camera expects no PPPoE page, only the
         // network check and Apply.
         f.onvif = true;
         f.pppoe_offered = f.ddns_offered = f.port_forwarding = f.wireless = f.mobile_view = false;
       }),
       {}, true, "net Apply"},
      {"smart, PPPoE, no DDNS, no mobile view",
       with(true, NETWORK_PPPOE, [](SetupFacts& f) { f.ddns_offered = f.mobile_view = false; }), {}, true,
       "PPPoE Apply"},
      {"smart, private DHCP, wireless", with(true, NETWORK_PRIVATE_DHCP, same), {{Question::kWireless, Y}}, true,
       "net DDNS ?mobile ?wireless Wireless Status Apply"},
      {"smart, public DHCP, wireless box closed after DDNS", with(true, NETWORK_PUBLIC_DHCP, same),
       {{Question::kWireless, C}}, true, "net DDNS ?mobile ?wireless Apply (behind)"},
      {"smart, public fixed, DDNS yes", with(true, NETWORK_PUBLIC_FIXED, same), {{Question::kDDNS, Y}}, true,
       "net ?ddns DDNS ?mobile ?wireless Apply"},
      {"smart, public fixed, DDNS no, wireless", with(true, NETWORK_PUBLIC_FIXED, same),
       {{Question::kDDNS, N}, {Question::kWireless, Y}}, true, "net ?ddns ?mobile ?wireless Wireless Status Apply"},
      {"smart, public fixed, DDNS box closed", with(true, NETWORK_PUBLIC_FIXED, same), {{Question::kDDNS, C}}, true,
       "net ?ddns ?mobile ?wireless Apply"},
      {"smart, public fixed, DDNS asked although left out",
       with(true, NETWORK_PUBLIC_FIXED, [](SetupFacts& f) { f.ddns_offered = f.wireless = false; }),
       {{Question::kDDNS, Y}}, true, "net ?ddns ?mobile Apply"},
      {"smart, private fixed, nothing offered",
       with(true, NETWORK_PRIVATE_FIXED,
            [](SetupFacts& f) { f.ddns_offered = f.wireless = f.mobile_view = false; }),
       {}, true, "net Apply"},
      {"smart, no address found", with(true, NETWORK_PRIVATE_FIXED, same), {}, false, "net stay"},
      {"smart, wireless box closed after the network",
       with(true, NETWORK_PRIVATE_DHCP, [](SetupFacts& f) { f.ddns_offered = false; }),
       {{Question::kWireless, C}}, true, "net ?mobile ?wireless stay"},
  };
  // Streaming the case name makes a failed row identify itself.
  for (const auto& c : cases) EXPECT_EQ(WalkFromSystem(c.facts, c.answers, c.network_ok).steps, c.steps) << c.name;
}

// Checks only the network type returned by the first step from System. In manual setup, Yes
// becomes NETWORK_PPPOE and No or Closed become kManualNetworkLAN, whatever the type was before.
// In Smart Setup the detected type is kept whatever the answer.
TEST(SetupFlow, NetworkTypeAfterSystemPage) {
  const struct {
    bool smart;
    int32_t type;
    Answer pppoe;
    int32_t after;
  } cases[] = {
      {false, NETWORK_UNCONNECTED, Answer::kYes, NETWORK_PPPOE},
      {false, NETWORK_PRIVATE_DHCP, Answer::kNo, kManualNetworkLAN},
      {false, NETWORK_UNCONNECTED, Answer::kClosed, kManualNetworkLAN},
      {true, NETWORK_PPPOE, Answer::kNo, NETWORK_PPPOE},
      {true, NETWORK_PUBLIC_FIXED, Answer::kYes, NETWORK_PUBLIC_FIXED},
  };
  for (const auto& c : cases) {
    SetupFacts facts;
    facts.smart = c.smart;
    facts.network_type = c.type;
    facts.pppoe_offered = true;
    SetupCalls calls;
    // Every question gets the row's answer; only the PPPoE answer matters in these rows.
    calls.ask = [&c](Question) { return c.pppoe; };
    calls.network_done = [] { return true; };
    // c.smart and c.type in the message show which row failed.
    EXPECT_EQ(NextSetupPage(SetupPage::kSystem, facts, calls).network_type, c.after) << c.smart << " " << c.type;
  }
}

// Both callbacks fail the test if they are called. So neither Apply nor kNone may ask a question
// or run network detection, and both must return kNone.
TEST(SetupFlow, NothingFollowsApply) {
  SetupCalls calls;
  calls.ask = [](Question) {
    ADD_FAILURE() << "asked";
    return Answer::kYes;
  };
  calls.network_done = [] {
    ADD_FAILURE() << "network";
    return true;
  };
  // Default facts are enough here, because nothing is asked of them.
  for (SetupPage from : {SetupPage::kApply, SetupPage::kNone})
    EXPECT_EQ(NextSetupPage(from, SetupFacts{}, calls).page, SetupPage::kNone) << Name(from);
}

}  // namespace
}  // namespace wizard
