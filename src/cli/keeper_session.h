#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "devaccess/net_service.h"
#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"
#include "platform/clock.h"
#include "session/interaction.h"
#include "session/server_keeper.h"

namespace cli {

// Answers the session's questions: scripted answers from the command line
// first, then the terminal; without a terminal a question gets "no" and a
// password prompt is cancelled, so nothing ever hangs.
class TerminalInteraction : public session::Interaction {
 public:
  // --answer-password TEXT (repeatable), --yes, --no.
  std::deque<std::string> passwords;
  int yes_no = -1;  // -1 ask, 0 no, 1 yes
  bool quiet = false;  // --json: progress lines stay off stdout anyway
  // True once the device refused every password given and no terminal
  // could be asked for another.
  bool refused_without_terminal = false;

  void BeginBusy(const std::string& text) override;
  void EndBusy() override {}
  bool AskPassword(const std::string& title, std::string& password) override;
  void ShowAuthenticationError() override;
  bool AskYesNo(const std::string& message, const std::string& title, session::Icon icon, bool default_yes) override;
  void ShowMessage(const std::string& message, const std::string& title, session::Icon icon) override;
};

// What the keeper commands take besides DEVICE and the connection options.
struct KeeperOptions {
  std::string device;
  std::string password;
  bool password_given = false;  // --password or SNAV_PASSWORD
  std::string password_file;    // --password-file, or the configuration's password_file
  // --timeout: each request's, and the bound of the connect's wait for the
  // device; 0: 45 s a request, the wait at most 2 minutes.
  int32_t timeout_ms = 0;
  TerminalInteraction ui;
  // --protocol native|onvif, "" to find out (commands that take ONVIF devices).
  std::string protocol;
  // --user, for ONVIF devices ("" for the default, admin).
  std::string user;
  // The user came from the configuration file: a default for ONVIF devices
  // that the maker's devices, always logged in as root, pass over.
  bool user_from_config = false;
  // Start returns kExitNotNative, printing nothing, for an IP[:PORT] that the
  // native search did not find, so that the caller can ask ONVIF.
  bool onvif_fallback = false;
};

// Start's exit code for a device the native search did not find (with
// KeeperOptions::onvif_fallback only); never an exit status of snav.
inline constexpr int kExitNotNative = -2;

// True when this process has a terminal to ask on: /dev/tty opens (a
// process without a controlling terminal may still pass access(2) on it).
bool TerminalAvailable();

// Asks the terminal for the password when neither --password nor
// SNAV_PASSWORD gave one. Returns kExitOk or the usage error's status.
int ResolvePassword(KeeperOptions& options);

// The clock the keeper waits with; SNAV_CLOCK_SCALE=N (tests only) makes
// every fixed wait N times shorter.
platform::Clock& KeeperClock();

// A connected keeper with its network service and library instance, which
// must outlive it.
// The answers of a connect that runs unattended (several devices at once):
// the given passwords in order, no terminal, every question answered no.
class ListedAnswers : public session::Interaction {
 public:
  ListedAnswers(std::deque<std::string> passwords, const char* trace_tag)
      : passwords_(std::move(passwords)), tag_(trace_tag) {}
  ~ListedAnswers() override;
  // True once the device refused every password given.
  bool refused() const { return refused_; }

  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string& prompt, std::string& password) override;
  void ShowAuthenticationError() override { refused_ = true; }
  bool AskYesNo(const std::string& message, const std::string& title, session::Icon icon, bool yes) override;
  void ShowMessage(const std::string& message, const std::string& title, session::Icon icon) override;

 private:
  std::deque<std::string> passwords_;
  const char* tag_;
  bool refused_ = false;
};

class KeeperSession {
 public:
  KeeperSession() = default;
  // Shares a network service and library instance with other sessions
  // (parallel upgrades); they must outlive this session.
  KeeperSession(devaccess::NetService* service, ServerManagerHandle library)
      : shared_service_(service), shared_library_(library) {}
  ~KeeperSession();
  KeeperSession(const KeeperSession&) = delete;
  KeeperSession& operator=(const KeeperSession&) = delete;

  // How a command over one device begins: the password (ResolvePassword),
  // then Start. Prints the error and returns its exit code.
  int Open(KeeperOptions& options);
  // Finds the device on the LAN (by MAC or by address), then connects.
  // Prints the error and returns its exit code.
  int Start(KeeperOptions& options);
  // Without printing: the status and a text, for callers that go on.
  int32_t TryStart(KeeperOptions& options, std::string& error);
  // The same, asking through ui instead of options.ui.
  // Note: It may be called from a worker thread (one session each).
  int32_t TryStart(KeeperOptions& options, session::Interaction& ui, std::string& error);
  // Connects to a device a search has already found, at ip:port, asking ui
  // when the password is refused or the connection fails; timeout_ms as
  // KeeperOptions::timeout_ms.
  // Note: It may be called from a worker thread (one session each).
  int32_t TryConnect(const FoundDevice& record, const std::string& ip, int32_t port, const std::string& password,
                     session::Interaction& ui, std::string& error, int32_t timeout_ms = 0);

  session::CServerKeeper& keeper() { return *keeper_; }
  const std::string& where() const { return where_; }

 private:
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  devaccess::NetService* shared_service_ = nullptr;
  ServerManagerHandle shared_library_ = nullptr;
  std::unique_ptr<session::CServerKeeper> keeper_;
  std::string where_;
  bool not_found_ = false;  // the last TryStart's search did not find the device
};

// The text after "error 0x%08X: " for a session status.
std::string SessionStatusText(int32_t status);

}  // namespace cli
