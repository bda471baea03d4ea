#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The FTP client's pure parts: command lines, reply framing, the login
// decisions and the data-connection arguments. No sockets here.
namespace upgrade {

enum class FtpCommand { kNoop, kAbor, kDele, kCwd, kPasv, kQuit, kPort, kRmd, kMkd, kPwd, kType, kList, kRetr, kStor };

// The command line with CR LF; kFtpBadCommand for an unknown command, a
// missing or empty name, or a name with CR or LF (it would inject a command).
int32_t ComposeFtpCommand(FtpCommand command, std::string_view argument, std::string& line);

struct FtpReply {
  int code = 0;      // from the first line that starts with three digits and a blank
  std::string text;  // every line of the reply, CR LF included
};

// Collects control-channel bytes and cuts them into replies: a reply may
// span several lines and ends at the first line that starts with three
// digits and a blank. Bytes after it stay for the next reply.
class FtpReplyReader {
 public:
  static constexpr size_t kMaxReply = 64 * 1024;  // a server that never ends a reply

  // false when the pending reply grew beyond kMaxReply.
  bool Feed(const char* data, size_t length);
  bool Next(FtpReply& reply);
  void Clear() { buffer_.clear(); }

 private:
  std::string buffer_;
};

enum class LoginAction { kDone, kSendPass, kSendAcct, kWait, kFail };
// What to do after a reply to USER (after_pass false) or to PASS/ACCT.
LoginAction NextLoginAction(int code, bool after_acct);

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the dotted address and
// the port; false when the six numbers are not there or out of range.
bool ParsePasvReply(std::string_view text, std::string& address, uint16_t& port);
// "h1,h2,h3,h4,p1,p2" for an address in network order.
std::string FormatPortArgument(uint32_t address_be, uint16_t port);

// The part after the last '/'.
std::string_view FtpBaseName(std::string_view path);

inline bool FtpPositive(int code) { return code >= 100 && code < 400; }

}  // namespace upgrade
