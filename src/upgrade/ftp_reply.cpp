/*
 * Builds command lines, cuts raw control-channel bytes into replies, picks the next login step
 * from a reply code, and converts between the PASV/PORT six-number form and addresses. The free
 * functions work only on strings and numbers. FtpReplyReader keeps the one buffer that carries
 * bytes from Feed to the following Next calls.
 */
#include "upgrade/ftp_reply.h"

#include <cctype>
#include <cstdio>

#include "upgrade/upgrade_status.h"

namespace upgrade {
namespace {

// Only such a line ends a reply, as in "250 OK". A line like "250-first" continues a multi-line
// reply.
bool CountingLine(std::string_view line) {
  return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
         line[3] == ' ';
}

}  // namespace

int32_t ComposeFtpCommand(FtpCommand command, std::string_view argument, std::string& line) {
  const char* verb = nullptr;
  bool needs_argument = true;
  switch (command) {
    case FtpCommand::kNoop: verb = "NOOP", needs_argument = false; break;
    case FtpCommand::kAbor: verb = "ABOR", needs_argument = false; break;
    case FtpCommand::kPasv: verb = "PASV", needs_argument = false; break;
    case FtpCommand::kQuit: verb = "QUIT", needs_argument = false; break;
    case FtpCommand::kPwd: verb = "PWD", needs_argument = false; break;
    case FtpCommand::kList: verb = "LIST", needs_argument = false; break;
    case FtpCommand::kDele: verb = "DELE"; break;
    case FtpCommand::kCwd: verb = "CWD"; break;
    case FtpCommand::kPort: verb = "PORT"; break;
    case FtpCommand::kRmd: verb = "RMD"; break;
    case FtpCommand::kMkd: verb = "MKD"; break;
    case FtpCommand::kType: verb = "TYPE"; break;
    case FtpCommand::kRetr: verb = "RETR"; break;
    case FtpCommand::kStor: verb = "STOR"; break;
  }
  // An enum value outside the switch leaves verb null.
  if (verb == nullptr) return kFtpBadCommand;
  if (argument.find_first_of("\r\n") != std::string_view::npos) return kFtpBadCommand;
  if (command == FtpCommand::kType && argument.size() != 1) return kFtpBadCommand;
  if (needs_argument && argument.empty()) return kFtpBadCommand;
  // LIST is the only argument-free verb that may take an argument. NOOP with "x" fails, while LIST
  // with "" or "-a" passes.
  if (!needs_argument && command != FtpCommand::kList && !argument.empty()) return kFtpBadCommand;
  line = verb;
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += "\r\n";
  return kUpgradeOk;
}

bool FtpReplyReader::Feed(const char* data, size_t length) {
  // Complete replies are taken after every feed, so what is left here is
  // one unfinished reply.
  if (buffer_.size() > kMaxReply) return false;
  buffer_.append(data, length);
  return true;
}

bool FtpReplyReader::Next(FtpReply& reply) {
  size_t start = 0;
  for (;;) {
    // Each call scans from the buffer's start, so earlier continuation lines become part of
    // reply.text. For example, "220-hi\r\n220 ready\r\n" gives code 220 and both lines.
    size_t end = buffer_.find('\n', start);
    if (end == std::string::npos) return false;
    std::string_view line(buffer_.data() + start, end - start);
    if (CountingLine(line)) {
      reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      reply.text = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return true;
    }
    start = end + 1;
  }
}

// Traced cases: 331 gives kSendPass and any other 3xx gives kSendAcct. A 3xx after ACCT fails, so
// a login cannot loop. 1xx waits for another reply, and 4xx or 5xx fail.
LoginAction NextLoginAction(int code, bool after_acct) {
  int first = code / 100;
  if (first == 2) return LoginAction::kDone;
  if (first == 1) return LoginAction::kWait;
  if (first == 3 && !after_acct) return code == 331 ? LoginAction::kSendPass : LoginAction::kSendAcct;
  return LoginAction::kFail;
}

bool ParsePasvReply(std::string_view text, std::string& address, uint16_t& port) {
  // The six numbers follow the reply code; most servers put them in brackets.
  size_t pos = text.size() > 4 ? 4 : text.size();
  while (pos < text.size() && !std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  unsigned v[6];
  for (int i = 0; i < 6; ++i) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    unsigned n = 0;
    int digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      n = n * 10 + static_cast<unsigned>(text[pos++] - '0');
      // A number of four or more digits, such as "1000", fails before the range check.
      if (++digits > 3) return false;
    }
    if (n > 255) return false;
    v[i] = n;
    if (i < 5) {
      if (pos >= text.size() || text[pos] != ',') return false;
      ++pos;
    }
  }
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  address = dotted;
  // Example: p1 19 and p2 136 give 19*256+136 = 5000. Port zero is refused.
  port = static_cast<uint16_t>(v[4] << 8 | v[5]);
  return port != 0;
}

std::string FormatPortArgument(uint32_t address_be, uint16_t port) {
  // The bytes are taken in memory order, which for a network-order address puts h1 first.
  const auto* b = reinterpret_cast<const uint8_t*>(&address_be);
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", b[0], b[1], b[2], b[3], port >> 8, port & 0xFF);
  return text;
}

std::string_view FtpBaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  // A path without '/' comes back whole, and one ending in '/' gives an empty view.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace upgrade
