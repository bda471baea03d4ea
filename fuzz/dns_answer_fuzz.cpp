// DNS answers come from whatever server the PC is configured with.
#include <cstring>

#include "netenv/internet_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);
  uint32_t address = 0xDEADBEEF;
  int r = dns::ParseAnswer(data, size, id, &address);
  if (r != 1 && address != 0xDEADBEEF) __builtin_trap();  // only an A record may set it
  return 0;
}
