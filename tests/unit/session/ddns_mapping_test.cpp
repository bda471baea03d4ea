/*
 * Checks how each device family maps DDNS settings onto named device parameters, in both
 * directions. Getters are built over a map-backed FakeParams and read through ReadAll. The Read
 * fields start at sentinels, so any output a getter does not touch still shows -7 or "unchanged".
 * Setters write through FakeParams::Set, which only appends to `queued`, so an expected queue pins
 * down both the parameter names and the order of the writes. Further tests cover families with no
 * getter or setter, accepted spellings of an enabled flag, the derivative-firmware and
 * custom-server rules, and boolean spelling round trips.
 */
#include "session/ddns_mapping.h"

#include "common/site.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Parameters in a map; every queued change is recorded in order.
class FakeParams : public ParamAccess {
 public:
  explicit FakeParams(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  // A name that is absent returns a fixed nonzero code and leaves `value` as it was.
  int32_t Get(const std::string& name, std::string& value) override {
    auto it = values_.find(name);
    if (it == values_.end()) return static_cast<int32_t>(0x80090006);
    value = it->second;
    return 0;
  }
  // Records the change but never updates values_, so later Gets still see the original map.
  int32_t Set(const std::string& name, const std::string& value) override {
    queued.emplace_back(name, value);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> queued;

 private:
  std::map<std::string, std::string> values_;
};

using Queue = std::vector<std::pair<std::string, std::string>>;

// -7 and "unchanged" are sentinels that set an untouched output apart from one the getter cleared
// to an empty string.
struct Read {
  int32_t kind = -7;
  std::string server = "unchanged", host = "unchanged", user = "unchanged", password = "unchanged";
  int32_t rc = 0;
};

// Only GetProvider's return code is kept; the other three calls are judged only by what they
// write.
Read ReadAll(int family, bool derivative, std::map<std::string, std::string> values) {
  FakeParams params(std::move(values));
  auto getter = CreateDDNSGetter(family, params, derivative);
  Read r;
  r.rc = getter->GetProvider(r.kind, r.server);
  getter->GetHostname(r.host);
  getter->GetUser(r.user);
  getter->GetPassword(r.password);
  return r;
}

TEST(DDNSGetters, ReadEachFamilysParameters) {
  struct Case {
    const char* name;
    int family;
    bool derivative;
    std::map<std::string, std::string> values;
    int32_t kind;
    std::string server, host, user, password;
  };
  // For family 2, customenable "0" gives kind 1 and leaves server alone, while "Yes" gives kind 2
  // with the server from ddns_1_servername; outputs whose parameter is missing come back empty.
  // Derivative family 3 reports ddns_provider as the server text; "26" gives kind 3 and "7" leaves
  // kind at -7. The Z8 maker appends "." plus site::kDdnsServiceDomain to the host and ignores
  // ddns_ornx_domainname, even with ddns_enable "0". A custom Z8 server uses the stored domain,
  // giving "cam.other.org". Morrow reads names under the ddns_<provider>_ prefix.
  const Case cases[] = {
      {"GeneralMaker", 2, false,
       {{"ddns_enable", "1"}, {"ddns_1_customenable", "0"}, {"ddns_1_hostname", "cam"},
        {"ddns_1_usernameemail", "a@b"}, {"ddns_1_passwordkey", "k"}},
       1, "unchanged", "cam", "a@b", "k"},
      {"GeneralCustom", 5, false,
       {{"ddns_enable", "1"}, {"ddns_1_customenable", "Yes"}, {"ddns_1_servername", "my.server"}},
       2, "my.server", "", "", ""},
      {"GeneralDerivative", 3, true, {{"ddns_enable", "1"}, {"ddns_provider", "26"}}, 3, "26", "", "", ""},
      {"GeneralDerivativeUnknownNumber", 3, true, {{"ddns_enable", "1"}, {"ddns_provider", "7"}}, -7, "7", "", "",
       ""},
      {"Z8MakerAppendsTheServiceDomain", 4, false,
       {{"ddns_enable", "0"}, {"ddns_ornx_customserver", "no"}, {"ddns_ornx_hostname", "cam"},
        {"ddns_ornx_domainname", "other.org"}, {"ddns_ornx_email", "e"}, {"ddns_ornx_key", "k"}},
       1, "unchanged", std::string("cam.") + site::kDdnsServiceDomain, "e", "k"},
      {"Z8EmptyHostIsEmpty", 4, false, {{"ddns_enable", "1"}, {"ddns_ornx_hostname", ""}}, 1, "unchanged", "", "",
       ""},
      {"Z8Custom", 4, true,
       {{"ddns_enable", "1"}, {"ddns_ornx_customserver", "YES"}, {"ddns_ornx_servername", "srv"},
        {"ddns_ornx_hostname", "cam"}, {"ddns_ornx_domainname", "other.org"}},
       2, "srv", "cam.other.org", "", ""},
      {"MorrowMaker", 6, false,
       {{"ddns_enable", "1"}, {"ddns_provider", "Haven77"}, {"ddns_Haven77_hostname", "h"},
        {"ddns_Haven77_usernameemail", "u"}, {"ddns_Haven77_passwordkey", "p"}},
       1, "unchanged", "h", "u", "p"},
      {"MorrowCustom", 6, false,
       {{"ddns_enable", "1"}, {"ddns_provider", "CustomHaven77"}, {"ddns_CustomHaven77_servername", "s"},
        {"ddns_CustomHaven77_hostname", "ch"}},
       2, "s", "ch", "", ""},
      {"MorrowDerivativeUsesTheProvidersPrefix", 6, true,
       {{"ddns_enable", "1"}, {"ddns_provider", "DyndnsCustom"}, {"ddns_DyndnsCustom_hostname", "dh"},
        {"ddns_DyndnsCustom_usernameemail", "du"}, {"ddns_DyndnsCustom_passwordkey", "dp"}},
       4, "unchanged", "dh", "du", "dp"},
      {"MorrowDerivativeUnknownProvider", 6, true, {{"ddns_enable", "1"}, {"ddns_provider", "Else"}}, -7,
       "unchanged", "", "", ""},
  };
  // rc is expected to be 0 in every row, even where the kind stays -7.
  for (const auto& c : cases) {
    Read r = ReadAll(c.family, c.derivative, c.values);
    EXPECT_EQ(r.rc, 0) << c.name;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.server, c.server) << c.name;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.user, c.user) << c.name;
    EXPECT_EQ(r.password, c.password) << c.name;
  }
}

// Without ddns_enable, families 2, 4 and 6 return -1 from GetProvider and leave kind and host
// untouched, even though a hostname parameter exists.
TEST(DDNSGetters, UnsupportedDevicesReportMinusOneAndKeepOutputs) {
  for (int family : {2, 4, 6}) {
    Read r = ReadAll(family, false, {{"ddns_1_hostname", "x"}});
    EXPECT_EQ(r.rc, -1) << family;
    EXPECT_EQ(r.kind, -7);
    EXPECT_EQ(r.host, "unchanged");
  }
  FakeParams none({});
  // Family 1 has no mapping, so both factories return nullptr.
  EXPECT_EQ(CreateDDNSGetter(1, none, false), nullptr);
  EXPECT_EQ(CreateDDNSSetter(1, none), nullptr);
}

// Only these seven spellings count as enabled; "off", "0", "No" and the empty string all read as
// disabled.
TEST(DDNSGetters, EnabledReadsEverySpellingOfYes) {
  for (const char* yes : {"1", "YES", "yes", "Yes", "TRUE", "true", "True"}) {
    FakeParams p(std::map<std::string, std::string>{{"ddns_enable", yes}});
    EXPECT_TRUE(CreateDDNSGetter(2, p, false)->IsEnabled()) << yes;
  }
  for (const char* no : {"0", "No", "off", ""}) {
    FakeParams p(std::map<std::string, std::string>{{"ddns_enable", no}});
    EXPECT_FALSE(CreateDDNSGetter(2, p, false)->IsEnabled()) << no;
  }
}

// Every row makes the same calls in the same order, so the expected queue shows the family's
// parameter names in the order the setter writes them.
TEST(DDNSSetters, QueueEachFamilysParametersInTheSettingsModelsOrder) {
  struct Case {
    const char* name;
    int family;
    std::map<std::string, std::string> values;
    bool custom;
    Queue expected;
  };
  // The enable flag is written in the spelling already stored, so "Yes" becomes "No" and "1"
  // becomes "0". Z8 splits "cam.x" at its first dot into hostname "cam" and domain "x", and writes
  // each to a temp name as well. Each Z8 custom-server flag keeps its own stored spelling ("TRUE"
  // gives "FALSE", "yes" gives "no"), and one that is missing or unrecognised is written as "".
  // Morrow stores the whole name under the chosen provider's prefix.
  const Case cases[] = {
      {"GeneralDisablesInTheDevicesSpelling", 2, {{"ddns_enable", "Yes"}}, false,
       {{"ddns_enable", "No"}, {"ddns_1_customenable", "0"}, {"ddns_provider", "5"}, {"ddns_hostname", "cam.x"},
        {"ddns_usernameemail", "u"}, {"ddns_passwordkey", "p"}}},
      {"GeneralCustom", 3, {{"ddns_enable", "1"}}, true,
       {{"ddns_enable", "0"}, {"ddns_1_customenable", "1"}, {"ddns_1_servername", "srv"}, {"ddns_provider", "5"},
        {"ddns_hostname", "cam.x"}, {"ddns_usernameemail", "u"}, {"ddns_passwordkey", "p"}}},
      {"Z8SplitsTheNameAtTheFirstDot", 4,
       {{"ddns_enable", "true"}, {"ddns_ornx_customserver", "TRUE"}, {"ddns_ornx_tempcustomserver", "yes"}},
       false,
       {{"ddns_enable", "false"}, {"ddns_ornx_customserver", "FALSE"}, {"ddns_ornx_tempcustomserver", "no"},
        {"ddns_provider", "5"}, {"ddns_ornx_hostname", "cam"}, {"ddns_ornx_temphostnameonly", "cam"},
        {"ddns_ornx_domainname", "x"}, {"ddns_ornx_tempdomainname", "x"}, {"ddns_ornx_email", "u"},
        {"ddns_ornx_key", "p"}}},
      {"Z8UnknownSpellingQueuesEmpty", 4, {{"ddns_enable", "maybe"}}, true,
       {{"ddns_enable", ""}, {"ddns_ornx_servername", "srv"}, {"ddns_ornx_tempservername", "srv"},
        {"ddns_provider", "5"}, {"ddns_ornx_customserver", ""}, {"ddns_ornx_tempcustomserver", ""},
        {"ddns_ornx_hostname", "cam"}, {"ddns_ornx_temphostnameonly", "cam"}, {"ddns_ornx_domainname", "x"},
        {"ddns_ornx_tempdomainname", "x"}, {"ddns_ornx_email", "u"}, {"ddns_ornx_key", "p"}}},
      {"MorrowMaker", 6, {{"ddns_enable", "1"}}, false,
       {{"ddns_enable", "0"}, {"ddns_provider", "Haven77"}, {"ddns_Haven77_hostname", "cam.x"},
        {"ddns_Haven77_usernameemail", "u"}, {"ddns_Haven77_passwordkey", "p"}}},
      {"MorrowCustom", 6, {{"ddns_enable", "1"}}, true,
       {{"ddns_enable", "0"}, {"ddns_provider", "CustomHaven77"}, {"ddns_CustomHaven77_servername", "srv"},
        {"ddns_CustomHaven77_hostname", "cam.x"}, {"ddns_CustomHaven77_usernameemail", "u"},
        {"ddns_CustomHaven77_passwordkey", "p"}}},
  };
  // Because Set never changes the map, the spellings the setter looks up always come from the
  // case's starting values.
  for (const auto& c : cases) {
    FakeParams params(c.values);
    auto setter = CreateDDNSSetter(c.family, params);
    setter->SetEnable(false);
    if (c.custom)
      setter->SetCustomServer(2, "srv");
    else
      setter->SetProvider(1);
    setter->SetHostname("cam.x");
    setter->SetUser("u");
    setter->SetPassword("p");
    EXPECT_EQ(params.queued, c.expected) << c.name;
  }
}

// A refused call returns -1 and must leave `queued` empty.
TEST(DDNSSetters, RefusalsQueueNothing) {
  for (int family : {2, 4, 6}) {
    FakeParams params({});
    auto setter = CreateDDNSSetter(family, params);
    EXPECT_EQ(setter->SetCustomServer(1, "srv"), -1) << family;
    EXPECT_EQ(setter->SetCustomServer(2, ""), -1) << family;
    if (family != 6) {
      EXPECT_EQ(setter->SetProvider(3), -1) << family;
    }
    EXPECT_TRUE(params.queued.empty()) << family;
  }
  FakeParams params({});
  auto morrow = CreateDDNSSetter(6, params);
  // Morrow names its parameters after the chosen provider, so hostname and user are refused until
  // SetProvider has run. After SetProvider(3), the hostname goes under ddns_Norix_.
  EXPECT_EQ(morrow->SetHostname("cam.x"), -1) << "no provider chosen yet";
  EXPECT_EQ(morrow->SetUser("u"), -1);
  EXPECT_TRUE(params.queued.empty());
  EXPECT_EQ(morrow->SetProvider(3), 0);
  EXPECT_EQ(morrow->SetHostname("cam.x"), 0);
  EXPECT_EQ(params.queued.back(), std::make_pair(std::string("ddns_Norix_hostname"), std::string("cam.x")));
}

TEST(DDNSRules, DerivativeFirmwareAndCustomServers) {
  // Strings with NRXK or NRXT between dashes are taken as derivative firmware; ORNX in the same
  // place is not.
  EXPECT_TRUE(IsDerivativeFirmware("FD7131-NRXK-0100"));
  EXPECT_TRUE(IsDerivativeFirmware("XX-NRXT-1"));
  EXPECT_FALSE(IsDerivativeFirmware("FD7131-ORNX-0100"));
  const std::pair<const char*, bool> models[] = {{"FD7131", true}, {"IP2121", false}, {"FD3130", false}, {"QD", true}};
  for (auto [model, allowed] : models) EXPECT_EQ(IsCustomServerAllowed(model), allowed) << model;
}

TEST(BooleanSpelling, RoundTripsEverySpelling) {
  // Spellings are numbered 1 to 7, and both values of each must map back to the same number.
  // Number 0 stands for an unknown spelling: mixed case such as "yES" gives 0, and spelling 0
  // produces an empty string.
  for (int s = 1; s <= 7; ++s) {
    EXPECT_EQ(BooleanSpelling(SpellBoolean(s, true)), s);
    EXPECT_EQ(BooleanSpelling(SpellBoolean(s, false)), s);
  }
  EXPECT_EQ(BooleanSpelling("yES"), 0);
  EXPECT_EQ(SpellBoolean(0, true), "");
}

}  // namespace
