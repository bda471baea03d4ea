#pragma once

#include <cstdint>
#include <string>

#include "devaccess/server_manager.h"

// The device parameters as the session reads and queues them: reads through
// the command layer's cache with a 256-byte buffer, writes queued with the
// must-exist flag set. Tests replace it with a map.
class ParamAccess {
 public:
  virtual ~ParamAccess() = default;
  // 0 with the value, or the command layer's failure (value left empty).
  virtual int32_t Get(const std::string& name, std::string& value) = 0;
  virtual int32_t Set(const std::string& name, const std::string& value) = 0;
  // A read held to a buffer of `size` bytes, as the settings load makes its
  // reads: a value of size bytes or more is cut to whole characters and
  // fails with kApiValueCut, so that a value the model cannot hold (and
  // would not write back unchanged) never loads.
  virtual int32_t GetLimited(const std::string& name, size_t size, std::string& value);
};

class ServerParamAccess : public ParamAccess {
 public:
  explicit ServerParamAccess(ServerHandle server) : server_(server) {}
  int32_t Get(const std::string& name, std::string& value) override;
  int32_t Set(const std::string& name, const std::string& value) override;
  int32_t GetLimited(const std::string& name, size_t size, std::string& value) override;
  // The keeper reopens its server after a reboot; users keep this object.
  void Reset(ServerHandle server) { server_ = server; }

 private:
  ServerHandle server_;
};

// 0 when the value fits a buffer of size bytes; else cuts it to whole
// UTF-8 characters within size - 1 bytes and returns kApiValueCut.
int32_t HoldToSize(std::string& value, size_t size);

// How a device spells yes/no, so that values are written back the same way.
// 0 not known, 1 "1"/"0", 2 "YES"/"NO", 3 "yes"/"no", 4 "Yes"/"No",
// 5 "TRUE"/"FALSE", 6 "true"/"false", 7 "True"/"False".
int BooleanSpelling(const std::string& value);
// The value in that spelling; "" for spelling 0.
std::string SpellBoolean(int spelling, bool on);
// True for any spelling's yes.
bool ReadsAsYes(const std::string& value);
