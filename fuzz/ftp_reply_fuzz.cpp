// FTP control replies come from the device's FTP server.
#include <string>
#include <string_view>

#include "upgrade/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Fed in two pieces split at a point the input chooses.
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  upgrade::FtpReplyReader reader;
  upgrade::FtpReply reply;
  size_t taken = 0;
  if (reader.Feed(text.data(), cut)) {
    while (reader.Next(reply)) taken += reply.text.size();
    if (reader.Feed(text.data() + cut, size - cut))
      while (reader.Next(reply)) {
        if (reply.code < 0 || reply.code > 999 || reply.text.empty() || reply.text.back() != '\n') __builtin_trap();
        taken += reply.text.size();
      }
  }
  if (taken > size) __builtin_trap();
  std::string address;
  uint16_t port = 0;
  if (upgrade::ParsePasvReply(text, address, port) && (port == 0 || address.size() > 15)) __builtin_trap();
  upgrade::NextLoginAction(size > 2 ? data[1] * 4 : 0, size % 2 == 0);
  return 0;
}
