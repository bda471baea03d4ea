#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "devaccess/net_service.h"
#include "upgrade/ftp_reply.h"

namespace upgrade {

enum class FtpMode { kPassive, kActive };

struct FtpLogin {
  std::string host;  // dotted address
  uint16_t port = 21;
  std::string user;  // empty: "anonymous"
  std::string password;
};

// An FTP client driven by the network service: one control connection and
// at most one operation at a time, each a small state machine whose replies
// are parsed by the pure functions of ftp_reply.h. The time-out given at
// construction bounds each operation as a whole: login, a command, or a
// transfer with its data connection.
// Note: Start routines may be called from any thread while no operation
// runs; completions and progress run on the service's worker thread. The
// completion is the last thing an operation does, so its caller may destroy
// the client as soon as it has seen it (from another thread).
class FtpClient {
 public:
  using Done = std::function<void(int32_t status)>;
  using Progress = std::function<void(uint64_t sent, uint64_t total)>;

  FtpClient(devaccess::NetService& service, uint32_t timeout_ms);
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Each returns 0 when started (done follows once) or a failure (nothing
  // follows). Negative replies give kFtpNegativeReply; last_reply() keeps
  // the server's reply number and text.
  // Connect, greeting, USER and PASS/ACCT as the server asks. A failed
  // login closes the connection, so Login may be called again.
  int32_t Login(const FtpLogin& login, Done done);
  // A command without a data connection (NOOP, CWD, MKD, DELE, RMD, ...).
  int32_t Command(FtpCommand command, std::string_view argument, Done done);
  // STOR under the local file's base name, in binary.
  int32_t Store(const std::string& local_path, FtpMode mode, Progress progress, Done done);
  // LIST (argument may be empty) or RETR into *sink; more than 16 MiB
  // fails with kUpgradeNoMemory.
  int32_t List(std::string_view argument, FtpMode mode, std::string* sink, Done done);
  int32_t Retrieve(std::string_view name, FtpMode mode, std::string* sink, Done done);

  // Valid between operations.
  const FtpReply& last_reply() const { return reply_; }
  // For the operations that follow; call between operations.
  void SetTimeout(uint32_t timeout_ms);

 private:
  enum class State {
    kIdle, kConnecting, kGreeting, kUser, kPass, kAcct, kCommand, kType, kPasv, kPort,
    kTransferCommand, kAccepting, kSending, kReceiving, kFinalReply
  };

  int32_t Begin(State state, Done done);
  int32_t StartTransfer(FtpCommand command, std::string_view argument, FtpMode mode, Done done);
  void Send(const std::string& line);
  void ReadReply();
  void OnControlData(int32_t status, size_t bytes);
  void OnReply();
  void OnLoginReply();
  void OnTransferReply();
  void StartActive();
  void StartDataPhase();
  void SendNextBlock();
  void ReadData();
  void EndData();
  void Finish(int32_t status);
  void CloseData();

  devaccess::NetService& service_;
  uint32_t timeout_ms_;
  devaccess::NetDeadline deadline_;  // of the running operation
  std::atomic<bool> closing_{false};
  State state_ = State::kIdle;
  Done done_;
  FtpLogin login_;
  devaccess::ConnectionId control_ = 0;
  devaccess::ConnectionId data_ = 0;
  devaccess::ConnectionId listener_ = 0;
  FtpReplyReader reader_;
  FtpReply reply_;
  std::string line_;
  char control_buffer_[1024];
  // Transfer
  FtpCommand transfer_ = FtpCommand::kNoop;
  std::string transfer_argument_;
  FtpMode mode_ = FtpMode::kPassive;
  bool final_seen_ = false;
  std::FILE* file_ = nullptr;
  Progress progress_;
  uint64_t total_ = 0;
  uint64_t sent_ = 0;
  std::string* sink_ = nullptr;
  std::string data_buffer_;
};

// Runs one start routine of a client and waits for its completion; for
// threads other than the service's worker.
int32_t RunFtp(const std::function<int32_t(FtpClient::Done)>& start);

}  // namespace upgrade
