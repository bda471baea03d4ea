#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devaccess/sm_status.h"
#include "platform/clock.h"
#include "session/device_status.h"
#include "session/param_access.h"
#include "support/fake_clock.h"

namespace model_test {

using Queued = std::vector<std::pair<std::string, std::string>>;

// Device parameters in a map. A name may carry a list of successive values
// (the last one repeats) or a failure code; every queued change is recorded
// in order and also becomes the parameter's value, as in the library's cache.
class FakeParams : public ParamAccess {
 public:
  FakeParams() = default;
  explicit FakeParams(std::map<std::string, std::string> v) : values(std::move(v)) {}

  int32_t Get(const std::string& name, std::string& value) override {
    ++reads[name];
    value.clear();
    if (auto f = fail.find(name); f != fail.end()) return f->second;
    if (auto s = sequence.find(name); s != sequence.end() && !s->second.empty()) {
      value = s->second.front();
      if (s->second.size() > 1) s->second.pop_front();
      return 0;
    }
    auto it = values.find(name);
    if (it == values.end()) return devaccess::kSmNoSuchParam;
    value = it->second;
    return 0;
  }
  int32_t Set(const std::string& name, const std::string& value) override {
    if (auto f = set_fail.find(name); f != set_fail.end()) return f->second;
    queued.emplace_back(name, value);
    values[name] = value;
    return 0;
  }

  std::map<std::string, std::string> values;
  std::map<std::string, std::deque<std::string>> sequence;
  std::map<std::string, int32_t> fail;
  std::map<std::string, int32_t> set_fail;
  std::map<std::string, int> reads;
  Queued queued;
};

// Pages by command; a command without a reply fails with "not found".
class FakeChannel : public DeviceChannel {
 public:
  int32_t Read(const std::string& command, int32_t, std::string& reply) override {
    asked.push_back(command);
    auto it = replies.find(command);
    if (it == replies.end()) {
      reply.clear();
      return devaccess::kSmNotFound;
    }
    reply = it->second;
    return 0;
  }
  int32_t Send(const std::string& command) override {
    asked.push_back(command);
    return 0;
  }
  std::map<std::string, std::string> replies;
  std::vector<std::string> asked;
};

using testing_support::FakeClock;

}  // namespace model_test
