/*
 * Maps the abstract DDNS settings (provider kind, custom server, host name, account) onto each
 * firmware family's own parameter names. The factories pick a getter and a setter class by family
 * number. Getters read through ParamAccess and turn a failed read into an empty string; setters
 * queue values with ParamAccess::Set. IsSupported only checks that ddns_enable can be read. The
 * Morrow classes carry a prefix chosen by the provider, so GetProvider must run before their field
 * getters, and SetProvider or SetCustomServer before their field setters.
 */
#include "session/ddns_mapping.h"

#include <cstdlib>

#include "common/site.h"
#include "devaccess/model_kind.h"

namespace {

// Queues every pair in order; the first failure is the result.
int32_t SetAll(ParamAccess& params, std::initializer_list<std::pair<std::string, std::string>> pairs) {
  // Every pair is queued even after a failure. Example: codes 0, 5, 7 give 5, and all zeros give
  // 0.
  int32_t result = 0;
  for (const auto& [name, value] : pairs) {
    int32_t rc = params.Set(name, value);
    if (result == 0) result = rc;
  }
  return result;
}

class GeneralGetter final : public IDDNSGetter {
 public:
  using IDDNSGetter::IDDNSGetter;
  int32_t GetProvider(int32_t& kind, std::string& server_name) override {
    if (!IsSupported()) return -1;
    if (derivative_) {
      server_name = Read("ddns_provider");
      // Derivative firmware stores a number here. Values 1, 2 and 26 map to kinds 5, 4 and 3; any
      // other value leaves kind unchanged, while server_name still receives the raw text.
      switch (std::atoi(server_name.c_str())) {
        case 1: kind = 5; break;
        case 2: kind = 4; break;
        case 26: kind = 3; break;
        default: break;
      }
    } else if (Yes("ddns_1_customenable")) {
      server_name = Read("ddns_1_servername");
      kind = 2;
    } else {
      kind = 1;
    }
    return 0;
  }
  int32_t GetHostname(std::string& text) override { return Text("ddns_1_hostname", text); }
  int32_t GetUser(std::string& text) override { return Text("ddns_1_usernameemail", text); }
  int32_t GetPassword(std::string& text) override { return Text("ddns_1_passwordkey", text); }

 private:
  int32_t Text(const char* name, std::string& text) {
    if (!IsSupported()) return -1;
    text = Read(name);
    return 0;
  }
};

class Z8Getter final : public IDDNSGetter {
 public:
  using IDDNSGetter::IDDNSGetter;
  int32_t GetProvider(int32_t& kind, std::string& server_name) override {
    if (!IsSupported()) return -1;
    if (Custom()) {
      server_name = Read("ddns_ornx_servername");
      kind = 2;
    } else {
      kind = 1;
    }
    return 0;
  }
  int32_t GetHostname(std::string& text) override {
    if (!IsSupported()) return -1;
    std::string host = Read("ddns_ornx_hostname");
    // An empty stored host yields an empty name. Otherwise the full name is rebuilt: host cam1
    // with a custom server and domain example.net reads back as cam1.example.net, and without a
    // custom server as cam1 followed by the service's own domain.
    if (host.empty())
      text.clear();
    else if (Custom())
      text = host + "." + Read("ddns_ornx_domainname");
    else
      text = host + "." + site::kDdnsServiceDomain;
    return 0;
  }
  int32_t GetUser(std::string& text) override {
    if (!IsSupported()) return -1;
    text = Read("ddns_ornx_email");
    return 0;
  }
  int32_t GetPassword(std::string& text) override {
    if (!IsSupported()) return -1;
    text = Read("ddns_ornx_key");
    return 0;
  }

 private:
  bool Custom() { return Yes("ddns_ornx_customserver"); }
};

class MorrowGetter final : public IDDNSGetter {
 public:
  using IDDNSGetter::IDDNSGetter;
  int32_t GetProvider(int32_t& kind, std::string& server_name) override {
    if (!IsSupported()) return -1;
    if (derivative_) {
      std::string name = Read("ddns_provider");
      // Derivative firmware stores the provider by name. An unrecognised name leaves kind
      // unchanged and clears prefix_, so the field getters then return empty text with status 0.
      int32_t found = name == "Norix" ? 3 : name == "DyndnsDynamic" ? 5 : name == "DyndnsCustom" ? 4 : 0;
      // Example: Norix gives kind 3 and prefix ddns_Norix_, so GetHostname then reads
      // ddns_Norix_hostname.
      prefix_ = found != 0 ? "ddns_" + name + "_" : "";
      if (found != 0) kind = found;
    } else if (Custom()) {
      server_name = Read("ddns_CustomHaven77_servername");
      kind = 2;
    } else {
      kind = 1;
    }
    return 0;
  }
  int32_t GetHostname(std::string& text) override { return Text("hostname", text); }
  int32_t GetUser(std::string& text) override { return Text("usernameemail", text); }
  int32_t GetPassword(std::string& text) override { return Text("passwordkey", text); }

 private:
  bool Custom() { return Read("ddns_provider") == "CustomHaven77"; }
  int32_t Text(const std::string& field, std::string& text) {
    if (!IsSupported()) return -1;
    // Without the derivative flag, prefix_ is ignored and the custom or standard prefix is chosen
    // on every call from the current ddns_provider value.
    if (derivative_)
      text = prefix_.empty() ? std::string() : Read(prefix_ + field);
    else
      text = Read((Custom() ? "ddns_CustomHaven77_" : "ddns_Haven77_") + field);
    return 0;
  }
};

class GeneralSetter final : public IDDNSSetter {
 public:
  using IDDNSSetter::IDDNSSetter;
  int32_t SetCustomServer(int32_t kind, const std::string& name) override {
    // Anything but kind 2 with a name is rejected before any value is queued.
    if (kind != 2 || name.empty()) return -1;
    return SetAll(params_, {{"ddns_1_customenable", "1"}, {"ddns_1_servername", name}, {"ddns_provider", "5"}});
  }
  int32_t SetProvider(int32_t kind) override {
    if (kind != 1) return -1;
    return SetAll(params_, {{"ddns_1_customenable", "0"}, {"ddns_provider", "5"}});
  }
  // The getter reads ddns_1_hostname; the device takes the new name here.
  int32_t SetHostname(const std::string& full) override { return params_.Set("ddns_hostname", full); }
  int32_t SetUser(const std::string& text) override { return params_.Set("ddns_usernameemail", text); }
  int32_t SetPassword(const std::string& text) override { return params_.Set("ddns_passwordkey", text); }
};

class Z8Setter final : public IDDNSSetter {
 public:
  using IDDNSSetter::IDDNSSetter;
  int32_t SetCustomServer(int32_t kind, const std::string& name) override {
    if (kind != 2 || name.empty()) return -1;
    int32_t rc = SetAll(params_,
                        {{"ddns_ornx_servername", name}, {"ddns_ornx_tempservername", name}, {"ddns_provider", "5"}});
    // SetBoolean returns nothing, so only the three queued names decide the result; both the
    // stored flag and its temp copy are set.
    SetBoolean("ddns_ornx_customserver", true);
    SetBoolean("ddns_ornx_tempcustomserver", true);
    return rc;
  }
  int32_t SetProvider(int32_t kind) override {
    if (kind != 1) return -1;
    SetBoolean("ddns_ornx_customserver", false);
    SetBoolean("ddns_ornx_tempcustomserver", false);
    return params_.Set("ddns_provider", "5");
  }
  int32_t SetHostname(const std::string& full) override {
    // Splits at the first dot: cam1.example.net gives host cam1 and domain example.net, and a name
    // with no dot gives an empty domain. Each part goes both to its stored field and to its temp
    // copy.
    size_t dot = full.find('.');
    std::string host = full.substr(0, dot);
    std::string domain = dot == std::string::npos ? std::string() : full.substr(dot + 1);
    return SetAll(params_, {{"ddns_ornx_hostname", host},
                            {"ddns_ornx_temphostnameonly", host},
                            {"ddns_ornx_domainname", domain},
                            {"ddns_ornx_tempdomainname", domain}});
  }
  int32_t SetUser(const std::string& text) override { return params_.Set("ddns_ornx_email", text); }
  int32_t SetPassword(const std::string& text) override { return params_.Set("ddns_ornx_key", text); }
};

class MorrowSetter final : public IDDNSSetter {
 public:
  using IDDNSSetter::IDDNSSetter;
  int32_t SetCustomServer(int32_t kind, const std::string& name) override {
    if (kind != 2 || name.empty()) return -1;
    // The prefix is fixed before queuing, so later field setters write under ddns_CustomHaven77_
    // whatever the Set calls return.
    prefix_ = "ddns_CustomHaven77_";
    return SetAll(params_, {{"ddns_provider", "CustomHaven77"}, {"ddns_CustomHaven77_servername", name}});
  }
  int32_t SetProvider(int32_t kind) override {
    const char* name = kind == 1 ? "Haven77" : kind == 3 ? "Norix" : kind == 4 ? "DyndnsCustom"
                     : kind == 5 ? "DyndnsDynamic" : "";
    // An unknown kind leaves no prefix, so the field setters that follow refuse
    // rather than queue names the device does not have.
    prefix_ = *name != '\0' ? std::string("ddns_") + name + "_" : std::string();
    int32_t rc = params_.Set("ddns_provider", name);
    // For an unknown kind the provider field is queued with an empty name, and the result is -1
    // whatever Set returned.
    return *name != '\0' ? rc : -1;
  }
  int32_t SetHostname(const std::string& full) override { return Field("hostname", full); }
  int32_t SetUser(const std::string& text) override { return Field("usernameemail", text); }
  int32_t SetPassword(const std::string& text) override { return Field("passwordkey", text); }

 private:
  int32_t Field(const char* field, const std::string& value) {
    // An empty prefix means neither SetProvider nor SetCustomServer has chosen a provider yet, or
    // the kind given was unknown.
    if (prefix_.empty()) return -1;
    return params_.Set(prefix_ + field, value);
  }
  std::string prefix_;
};

}  // namespace

std::string IDDNSGetter::Read(const std::string& name) {
  std::string value;
  // A failed read yields an empty string rather than whatever Get left in value.
  if (params_.Get(name, value) != 0) value.clear();
  return value;
}

bool IDDNSGetter::IsSupported() {
  std::string value;
  // Support means the parameter can be read, whatever its value; IsEnabled is the check that looks
  // at the value.
  return params_.Get("ddns_enable", value) == 0;
}

bool IDDNSGetter::IsEnabled() { return Yes("ddns_enable"); }

int32_t IDDNSSetter::SetEnable(bool on) {
  SetBoolean("ddns_enable", on);
  // The result is always 0, because SetBoolean reports nothing.
  return 0;
}

void IDDNSSetter::SetBoolean(const std::string& name, bool on) {
  std::string current;
  // An unreadable current value counts as empty, the case whose spelling is not known.
  if (params_.Get(name, current) != 0) current.clear();
  params_.Set(name, SpellBoolean(BooleanSpelling(current), on));
}

std::unique_ptr<IDDNSGetter> CreateDDNSGetter(int family, ParamAccess& params, bool derivative) {
  switch (family) {
    case 2: case 3: case 5: return std::make_unique<GeneralGetter>(params, derivative);
    case 4: return std::make_unique<Z8Getter>(params, derivative);
    case 6: return std::make_unique<MorrowGetter>(params, derivative);
    // Family 1 and unknown families get nullptr, so callers must check the result before use.
    default: return nullptr;
  }
}

std::unique_ptr<IDDNSSetter> CreateDDNSSetter(int family, ParamAccess& params) {
  switch (family) {
    case 2: case 3: case 5: return std::make_unique<GeneralSetter>(params);
    case 4: return std::make_unique<Z8Setter>(params);
    case 6: return std::make_unique<MorrowSetter>(params);
    default: return nullptr;
  }
}

bool IsDerivativeFirmware(const std::string& firmware_version) {
  // A match anywhere in the version string counts.
  return firmware_version.find("NRXK") != std::string::npos || firmware_version.find("NRXT") != std::string::npos;
}

bool IsCustomServerAllowed(const std::string& model_name) {
  const char series = devaccess::ModelSeries(model_name);
  return series != '2' && series != '3';
}
