#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/param_access.h"

// The device's DDNS settings live under different parameter names in each
// firmware family; a getter and a setter per family hide that from the
// settings model. Provider kinds: 1 the maker's service, 2 a custom server of
// that kind, 3 the derivative brand's service, 4 the public provider's
// custom entry, 5 its dynamic entry.

class IDDNSGetter {
 public:
  IDDNSGetter(ParamAccess& params, bool derivative) : params_(params), derivative_(derivative) {}
  virtual ~IDDNSGetter() = default;

  bool IsSupported();
  bool IsEnabled();
  // -1 when DDNS is not supported; outputs unchanged then.
  virtual int32_t GetProvider(int32_t& kind, std::string& server_name) = 0;
  virtual int32_t GetHostname(std::string& text) = 0;
  virtual int32_t GetUser(std::string& text) = 0;
  virtual int32_t GetPassword(std::string& text) = 0;

 protected:
  std::string Read(const std::string& name);
  bool Yes(const std::string& name) { return ReadsAsYes(Read(name)); }

  ParamAccess& params_;
  bool derivative_;
  std::string prefix_;  // Morrow: "ddns_<provider>_" once GetProvider ran
};

class IDDNSSetter {
 public:
  explicit IDDNSSetter(ParamAccess& params) : params_(params) {}
  virtual ~IDDNSSetter() = default;

  virtual int32_t SetEnable(bool on);
  // -1 unless kind is 2 and the name is not empty.
  virtual int32_t SetCustomServer(int32_t kind, const std::string& name) = 0;
  virtual int32_t SetProvider(int32_t kind) = 0;
  virtual int32_t SetHostname(const std::string& full_name) = 0;
  virtual int32_t SetUser(const std::string& text) = 0;
  virtual int32_t SetPassword(const std::string& text) = 0;

 protected:
  // Queues a yes/no value in the spelling the device already uses ("" when
  // that spelling is not known).
  void SetBoolean(const std::string& name, bool on);

  ParamAccess& params_;
};

// Family 2, 3, 5 -> General; 4 -> Z8; 6 -> Morrow; 1 (or other) -> none.
std::unique_ptr<IDDNSGetter> CreateDDNSGetter(int family, ParamAccess& params, bool derivative);
std::unique_ptr<IDDNSSetter> CreateDDNSSetter(int family, ParamAccess& params);

// The derivative-brand flag: the firmware version names one of its lines.
bool IsDerivativeFirmware(const std::string& firmware_version);

// The DDNS page offers a custom server unless the model's third character is '2' or '3'.
bool IsCustomServerAllowed(const std::string& model_name);
