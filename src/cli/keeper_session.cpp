/*
 * Connects the command line to one device's keeper session and answers the questions that session
 * asks. TerminalInteraction uses scripted answers first, then /dev/tty, while ListedAnswers gives
 * a fixed password list and answers every yes/no question with no, for unattended connects.
 * KeeperSession::Open resolves the password and calls Start, which checks DEVICE and calls
 * TryStart. TryStart finds the device by discovery, and TryConnect creates or borrows the network
 * service and library instance before CServerKeeper::Connect. The destructor tears these down in
 * reverse: keeper, then library, then service.
 */
#include "cli/keeper_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/device_session.h"
#include "cli/progress.h"
#include "cli/temporary_reach.h"
#include "devaccess/sm_status.h"
#include "discovery/device_registry.h"
#include "platform/trace.h"
#include "session/session_status.h"

namespace cli {

bool TerminalAvailable() {
  // O_NOCTTY keeps this probe from making /dev/tty the process's controlling terminal, and the
  // descriptor is closed at once.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void TerminalInteraction::BeginBusy(const std::string& text) {
  if (!quiet) StderrLine(text);
}

bool TerminalInteraction::AskPassword(const std::string& title, std::string& password) {
  // Each scripted password is used once, in the given order, before the terminal is tried. An
  // empty line typed at the terminal returns false, which cancels the prompt.
  if (!passwords.empty()) {
    password = passwords.front();
    passwords.pop_front();
    StderrLine(title + ": wrong password, trying the next one given");
    return true;
  }
  if (!TerminalAvailable()) {
    refused_without_terminal = true;
    return false;
  }
  ProgressPause pause;
  password = ReadTerminalLine(title + "\nPlease enter the administrator password: ", false);
  return !password.empty();
}

void TerminalInteraction::ShowAuthenticationError() {
  StderrLine("Authentication error: You have entered wrong password three times.\n"
             "Abort the connection to the device.");
}

bool TerminalInteraction::AskYesNo(const std::string& message, const std::string& title, session::Icon,
                                   bool) {
  // With --yes or --no the answer is echoed on stderr and no prompt appears. The default_yes
  // argument is not consulted, so a missing terminal or an empty reply means no.
  if (yes_no >= 0) {
    StderrLine(title + ": " + message + "\n-> " + (yes_no ? "yes" : "no"));
    return yes_no == 1;
  }
  ProgressPause pause;
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  if (!TerminalAvailable()) return false;
  std::string answer = ReadTerminalLine("[y/N] ", true);
  // Only a reply starting with y or Y counts as yes, so "yes" and "Y" both work but a blank line
  // is no.
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TerminalInteraction::ShowMessage(const std::string& message, const std::string& title, session::Icon) {
  StderrLine(title + ": " + message);
}

int ResolvePassword(KeeperOptions& options) {
  // --password, else SNAV_PASSWORD (both taken by the parser), else the terminal.
  if (!options.password_given && isatty(STDIN_FILENO)) options.password = ReadTerminalLine("Password: ", false);
  // The limit is counted in bytes by size(), not in characters.
  if (options.password.size() > 64) return UsageError("the password has at most 64 characters");
  return kExitOk;
}

platform::Clock& KeeperClock() { return platform::SessionClock(); }

KeeperSession::~KeeperSession() {
  // The keeper goes first because it was connected with library_ and service_, so they must
  // outlive it.
  keeper_.reset();
  if (library_ != nullptr) ServerManager_Release(&library_);
  service_.reset();
}

int KeeperSession::Open(KeeperOptions& options) {
  if (int rc = ResolvePassword(options); rc != kExitOk) return rc;
  return Start(options);
}

int KeeperSession::Start(KeeperOptions& options) {
  // DEVICE is checked before any network work: a MAC, or else IP[:PORT].
  if (!NormaliseMacText(options.device)) {
    std::string ip;
    int32_t port;
    if (!ParseIpPort(options.device, ip, port)) return UsageError("DEVICE is IP[:PORT] or a MAC such as 00-02-D1-11-22-33");
  }
  std::string error;
  int32_t rc = TryStart(options, error);
  // The password stays for the ONVIF session then.
  if (rc != 0 && not_found_ && options.onvif_fallback && !NormaliseMacText(options.device)) return kExitNotNative;
  // The password is zeroed on every path past this point, including success, so it does not stay
  // in memory.
  std::fill(options.password.begin(), options.password.end(), '\0');
  // When the device refused the password and no terminal could be asked, the status is reported as
  // an authentication failure with a hint instead of a plain give-up.
  if (rc == session::kUserGaveUp && options.ui.refused_without_terminal) {
    rc = devaccess::kSmAuthFailed;
    error = "the device at " + where_ + " refused the password, and there is no terminal to ask for another "
            "(give it with --password, SNAV_PASSWORD or --answer-password)";
  }
  if (rc != 0) return ReportError(rc, error);
  return kExitOk;
}

int32_t KeeperSession::TryStart(KeeperOptions& options, std::string& error) {
  return TryStart(options, options.ui, error);
}

int32_t KeeperSession::TryStart(KeeperOptions& options, session::Interaction& ui, std::string& error) {
  FoundDevice record{};
  std::string ip;
  int32_t port = 80;
  // Reset on each call so that Start reads the outcome of this search only.
  not_found_ = false;
  if (!FindDeviceRecord(options.device, record, ip, port)) {
    not_found_ = true;
    error = "device " + options.device + " did not answer the discovery search";
    return devaccess::kSmConnectFailed;
  }
  if (NormaliseMacText(options.device) == std::nullopt && options.device.find(':') == std::string::npos)
    port = record.http_port != 0 ? record.http_port : 80;
  return TryConnect(record, ip, port, options.password, ui, error, options.timeout_ms);
}

int32_t KeeperSession::TryConnect(const FoundDevice& record, const std::string& ip, int32_t port,
                                  const std::string& password, session::Interaction& ui, std::string& error,
                                  int32_t timeout_ms) {
  where_ = ip + ":" + std::to_string(port);
  // The device is made reachable only when connecting at the address the search found.
  if (ip == record.ip) ReachFoundDevice(record);

  devaccess::NetService* service = shared_service_;
  ServerManagerHandle library = shared_library_;
  // Without a shared service, this session creates its own service and library instance in
  // service_ and library_, and the destructor releases them.
  if (service == nullptr) {
    devaccess::NetServiceOptions net;
    int32_t rc = devaccess::NetService::Create(net, service_);
    if (rc != devaccess::kNetOk) {
      error = "network service";
      return rc;
    }
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    rc = ServerManager_Initial(&library_, service_.get(), 4, 0, &version);
    if (rc != 0) {
      error = "device library: " + DeviceStatusText(rc);
      return rc;
    }
    service = service_.get();
    library = library_;
  }

  session::ConnectParams params = session::ConnectParamsFor(record);
  params.http_port = static_cast<uint32_t>(port);
  params.address = ip;
  params.library = library;
  params.service = service;
  params.password = password;
  params.timeout_ms = timeout_ms;
  session::KeeperEnvironment env;
  env.clock = &KeeperClock();
  int32_t status = 0;
  keeper_.reset(session::CServerKeeper::Connect(params, ui, env, &status));
  // The copy of the password in params is zeroed once Connect returns.
  std::fill(params.password.begin(), params.password.end(), '\0');
  if (!keeper_) {
    error = "no session with " + where_ + ": " + SessionStatusText(status);
    // A failed connect that reported status 0 becomes -1, so callers still see a failure.
    return status != 0 ? status : -1;
  }
  return 0;
}

std::string SessionStatusText(int32_t status) {
  // The cast lets the 0x8000xxxx constants match negative int32 statuses. The PPPoE cases are
  // numbered from 0x8000600B: 0x8000600C gives "PPPoE test result 1" and 0x8000600F gives 4.
  switch (static_cast<uint32_t>(status)) {
    case 0x80006001: return "out of memory";
    case 0x80006003: return "the connection was given up";
    case 0x80006008: return "a yes/no parameter has an unknown value";
    case 0x80006009: return "model not recognised";
    case 0x8000600A: return "the device has no wireless interface";
    case 0x8000600C: case 0x8000600D: case 0x8000600E: case 0x8000600F:
      return "PPPoE test result " + std::to_string(static_cast<uint32_t>(status) - 0x8000600B);
    case 0x80006010: return "DDNS status 01";
    case 0x80006011: return "DDNS status 02";
    case 0x80006012: return "DDNS status 03";
    case 0x80006013: return "DDNS status unknown";
    case 0x80006014: return "no DDNS status page";
    case 0x80006015: return "port forwarding status 01";
    case 0x80006016: return "port forwarding status 02";
    case 0x80006017: return "port forwarding status 03";
    case 0x80006018: return "port forwarding status unknown";
    case 0x80006019: return "no port forwarding status page";
    case 0xFFFFFFFF: return "failed";
    default: return DeviceStatusText(status);
  }
}

ListedAnswers::~ListedAnswers() {
  // Zeroes the passwords that were never used before the deque frees them.
  for (std::string& p : passwords_) std::fill(p.begin(), p.end(), '\0');
}

bool ListedAnswers::AskPassword(const std::string&, std::string& password) {
  // Once the list is exhausted, the prompt is refused and refused() reports true.
  if (passwords_.empty()) {
    refused_ = true;
    return false;
  }
  password = passwords_.front();
  passwords_.pop_front();
  return true;
}

bool ListedAnswers::AskYesNo(const std::string& message, const std::string& title, session::Icon, bool) {
  platform::Trace(tag_, "%s: %s -> no", title.c_str(), message.c_str());
  return false;
}

void ListedAnswers::ShowMessage(const std::string& message, const std::string& title, session::Icon) {
  platform::Trace(tag_, "%s: %s", title.c_str(), message.c_str());
}

}  // namespace cli
