// Phrases: a format and its arguments, rendered in English or through a
// translator; and the doctor's findings carry every word of their texts in
// formats, so that a translated catalogue leaves no English behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

#include "common/phrase.h"
#include "discovery/doctor_checks.h"
#include "discovery/doctor_onvif.h"

namespace {

TEST(Phrase, RendersFormatsWordsAndLists) {
  // "%2$s" and "%1$s" swap the argument order; " or " is a list separator that gets translated;
  // "%%" stays escaped in the translation.
  const std::map<std::string, std::string> catalogue = {
      {"%s is on %s.", "Auf %2$s ist %1$s."},
      {"%s and %s", "%s und %s"},
      {" or ", " oder "},
      {"100%% of %s", "%s: 100 %%"},
  };
  // An unknown format comes back unchanged, so a phrase without a catalogue entry renders as in
  // English.
  auto translate = [&catalogue](const std::string& format) {
    auto at = catalogue.find(format);
    return at == catalogue.end() ? format : at->second;
  };
  const Phrase eth0 = Phrase::Word("eth0"), device = Phrase::Word("192.168.0.50");
  struct Case {
    const char* name;
    Phrase phrase;
    const char* english;
    const char* translated;
  };
  // Each case renders twice, in English and through translate; a Word passes the translator
  // untouched even when its text is a catalogue key, and "50% off %d" without arguments shows that
  // a percent forming no known directive is copied literally.
  const Case cases[] = {
      {"in order, reordered by the translation", Phrase("%s is on %s.", {device, eth0}), "192.168.0.50 is on eth0.",
       "Auf eth0 ist 192.168.0.50."},
      {"nested phrase translated too", Phrase("%s is on %s.", {device, Phrase("%s and %s", {eth0, Phrase::Word("eth1")})}),
       "192.168.0.50 is on eth0 and eth1.", "Auf eth0 und eth1 ist 192.168.0.50."},
      {"a word is never translated", Phrase::Word("%s and %s"), "%s and %s", "%s and %s"},
      {"list with a translated separator", Phrase::List({eth0, Phrase::Word("eth1")}, " or "), "eth0 or eth1",
       "eth0 oder eth1"},
      {"percent sign", Phrase("100%% of %s", {eth0}), "100% of eth0", "eth0: 100 %"},
      {"a missing argument is empty", Phrase("%s and %s", {eth0}), "eth0 and ", "eth0 und "},
      {"a lone percent stays", Phrase("50% off %d"), "50% off %d", "50% off %d"},
      {"not in the catalogue", Phrase("%s is here", {eth0}), "eth0 is here", "eth0 is here"},
      {"empty", Phrase(), "", ""},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.phrase.Render(), c.english);
    EXPECT_EQ(c.phrase.Render(translate), c.translated);
  }
  // A catalogue's "" is its header: an empty format is never looked up.
  EXPECT_EQ(Phrase().Render([](const std::string&) { return std::string("Project-Id-Version: x"); }), "");
  // An empty Phrase is empty, but a Word holding "" is not.
  EXPECT_TRUE(Phrase().empty());
  EXPECT_FALSE(Phrase::Word("").empty());
}

// Returns the address in network byte order; an unparsable text fails the test and yields 0.
uint32_t Ip(const char* text) {
  uint32_t be = 0;
  EXPECT_EQ(inet_pton(AF_INET, text, &be), 1) << text;
  return be;
}

// Builds a link with the given addresses and prefix lengths; up and carrier default to true.
doctor::LinkState Link(const char* name, unsigned index, std::vector<std::pair<const char*, uint8_t>> addresses,
                       bool up = true, bool carrier = true) {
  doctor::LinkState s;
  s.name = name;
  s.index = index;
  s.up = up;
  s.carrier = carrier;
  for (auto [a, p] : addresses) s.addresses.push_back({Ip(a), p});
  return s;
}

// A catalogue in which each format keeps only its directives: what is left of
// a rendered finding is its arguments, so every other word of the English
// text must have come from a format.
std::string OnlyDirectives(const std::string& format) {
  // Keeps each "%s" as "[%s]" and drops every other character: "%s is on %s." becomes "[%s][%s]",
  // and "100%% of %s" becomes "[%s]". Rendering through it leaves each argument bracketed, and
  // nested phrases show up as nested brackets.
  std::string kept;
  for (size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%' && format[i + 1] == 's') {
      kept += "[%s]";
      ++i;
    }
  return kept;
}

TEST(DoctorPhrases, EveryWordOfAFindingButItsArgumentsIsInAFormat) {
  // Two PC adapters, each with a LAN address and a 169.254 address, serve as the host side for the
  // answer checks.
  const std::vector<doctor::LinkState> pc = {Link("pc-a", 2, {{"192.168.0.10", 24}, {"169.254.7.8", 16}}),
                                             Link("pc-b", 3, {{"10.20.0.10", 16}, {"169.254.9.9", 16}})};
  // arrival and route are interface indexes: 0 in the alias case, 2 (pc-a) in the outside case.
  auto answer = [](const char* ip, unsigned arrival, unsigned route) {
    doctor::Answer a{"00-02-D1-00-00-0A", Ip(ip), "ORNX-QD1", true};
    a.arrival_ifindex = arrival;
    a.route_ifindex = route;
    return a;
  };
  doctor::FirewallReport firewall;
  firewall.parsed = true;
  firewall.hits = {{doctor::Traffic::kEchoReplies, false, "inet", "filter", "input", -1, "policy drop"}};
  doctor::OnvifFacts camera;
  camera.name = "Lumenza LZ-100";
  camera.address = "192.168.0.61";
  camera.soap_answered = true;
  camera.clock_known = true;
  // The offset of -600 shows up as the argument 600 in the rendered text.
  camera.clock_offset_s = -600;
  camera.login_tried = camera.pc_dated_refused = camera.device_dated_tried = true;
  doctor::AskedDevice asked{"192.168.0.50", std::nullopt, Ip("192.168.0.50")};
  doctor::AskedResult silent;
  silent.arp_answered = true;

  struct Case {
    const char* name;
    std::vector<doctor::Finding> findings;
    // Of the first finding: its arguments, "[...]" each, in the order of the formats.
    const char* text;
    const char* action;
  };
  // "[]" is a nested argument whose format holds no %s. In the outside case the action's subnets
  // run together because their separator went through the catalogue too, while the text carries
  // them as one argument.
  const Case cases[] = {
      {"adapter without link", doctor::CheckAdapters({Link("eth1", 4, {{"10.0.0.1", 8}}, true, false)}),
       "[eth1][10.0.0.1/8]", ""},
      {"adapter off without address: a nested phrase", doctor::CheckAdapters({Link("eth3", 5, {}, false, false)}),
       "[eth3][]", "[eth3]"},
      {"aliases listed", doctor::CheckAnswers({answer("169.254.10.20", 0, 0)}, pc, true),
       "[00-02-D1-00-00-0A (169.254.10.20, ORNX-QD1)][[169.254.7.8][pc-a][169.254.9.9][pc-b]]",
       "[00-02-D1-00-00-0A]"},
      {"outside: the subnets joined", doctor::CheckAnswers({answer("192.168.7.50", 2, 2)}, pc, true),
       "[00-02-D1-00-00-0A (192.168.7.50, ORNX-QD1)][192.168.0.0/24, 10.20.0.0/16]",
       "[192.168.7.0/24][192.168.0.0/2410.20.0.0/16]"},
      {"firewall policy, two sentences", doctor::FirewallFindings(firewall, 10000),
       "[input][[inet][filter][input]][]", "[inet][filter][input][icmp type { echo-request, echo-reply } accept]"},
      {"asked device: the steps make a list", doctor::CheckAskedDevice(asked, silent, {}, true),
       "[192.168.0.50][192.168.0.50]", "."},
      {"ONVIF clock", doctor::CheckOnvifDevices({camera}), "[[Lumenza LZ-100][192.168.0.61]][[600]]",
       "[192.168.0.61]"},
  };
  // For the first finding of each case, the plain text and action must equal their phrases
  // rendered in English. Rendered through OnlyDirectives, they must leave only the expected
  // brackets, so every other word came from a format.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.findings.empty());
    const doctor::Finding& f = c.findings.front();
    EXPECT_EQ(f.text_phrase.Render(), f.text);
    EXPECT_EQ(f.action_phrase.Render(), f.action);
    EXPECT_EQ(f.text_phrase.Render(OnlyDirectives), c.text) << f.text;
    EXPECT_EQ(f.action_phrase.Render(OnlyDirectives), c.action) << f.action;
  }
}

}  // namespace
