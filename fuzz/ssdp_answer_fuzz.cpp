// SSDP answers come from the LAN.
#include <cstdint>
#include <cstring>
#include <string>

#include "netenv/netenv_status.h"
#include "netenv/upnp_ssdp.h"

// Answers longer than kSsdpAnswerMax are skipped. Every parser below must keep its outputs in
// range for any shorter text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > netenv::kSsdpAnswerMax) return 0;
  std::string answer(reinterpret_cast<const char*>(data), size);  // stored NUL-terminated
  netenv::SsdpAnswer a;
  if (netenv::ReadSsdpAnswer(answer.c_str(), a) == UPNPCP_OK) {
    size_t n = strnlen(a.description_path, sizeof a.description_path);
    if (n == 0 || n > netenv::kUrlPathMax) __builtin_trap();
    if (a.description_port < 0 || a.description_port > 65535) __builtin_trap();
  }
  // max_age is checked even when ReadSsdpAnswer rejects the answer, so it must stay within
  // -1..9999999 on failure too.
  if (a.max_age < -1 || a.max_age > 9999999) __builtin_trap();

  // The port is seeded before each parse, so a parser that leaves it untouched still passes the
  // range check.
  int32_t port = 1234;
  char path[netenv::kUrlPathMax + 1];
  if (netenv::ParseURL(answer.data(), answer.size(), port, path, sizeof path) == UPNPCP_OK) {
    if (strnlen(path, sizeof path) > netenv::kUrlPathMax || port < 0 || port > 65535) __builtin_trap();
  }
  // The port is reset so that the value ParseURL wrote cannot carry over into the ParseURLPort
  // check.
  port = 1234;
  if (netenv::ParseURLPort(answer.data(), answer.size(), port) == UPNPCP_OK && (port < 0 || port > 65535))
    __builtin_trap();
  return 0;
}
