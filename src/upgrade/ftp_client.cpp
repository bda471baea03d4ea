/*
 * Drives an asynchronous FTP client over devaccess::NetService. Each public call checks that the
 * client is idle, sets a state and one deadline, and sends a command. Every reply and network
 * completion comes back through callbacks that advance state_ until Finish. Login goes through
 * connecting, greeting, USER, PASS and ACCT; List, Retrieve and Store go through TYPE, PASV or
 * PORT, the transfer command, the data phase and the final reply. Finish releases the data sockets
 * and the file, decides whether the control connection stays, returns to idle and calls the stored
 * done callback. RunFtp turns one such call into a blocking one.
 */
#include "upgrade/ftp_client.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "devaccess/net_status.h"
#include "platform/trace.h"
#include "upgrade/upgrade_status.h"

namespace upgrade {
namespace {

// One buffer of this size serves both sending a stored file and receiving listings or files.
constexpr size_t kDataBlock = 64 * 1024;
// Active mode first tries a random port in 1024..2033. When that port is refused, it tries up to
// 64 consecutive ports from 46570.
constexpr uint16_t kActivePortFirst = 1024;
constexpr uint16_t kActivePortLast = 2033;
constexpr uint16_t kActivePortFallback = 46570;
constexpr int kFallbackTries = 64;
// Caps the bytes collected from one listing or retrieved file at 16 MiB.
constexpr size_t kMaxReceive = 16 * 1024 * 1024;

// Only a negative reply or a bad command leaves the control connection usable; this returns true
// for every other status.
bool NetworkFailure(int32_t status) { return status != kFtpNegativeReply && status != kFtpBadCommand; }

}  // namespace

FtpClient::FtpClient(devaccess::NetService& service, uint32_t timeout_ms)
    : service_(service), timeout_ms_(timeout_ms), data_buffer_(kDataBlock, '\0') {}

FtpClient::~FtpClient() {
  // Cancellations that Close delivers must not run the state machine.
  closing_ = true;
  CloseData();
  if (control_ != 0) service_.Close(control_);
  if (file_ != nullptr) std::fclose(file_);
}

void FtpClient::SetTimeout(uint32_t timeout_ms) {
  timeout_ms_ = timeout_ms;
  // An open control connection takes the new time-out at once, and later operations also use it
  // for their deadline.
  if (control_ != 0) service_.SetTimeout(control_, timeout_ms);
}

int32_t FtpClient::Begin(State state, Done done) {
  // Begin is the single gate: a done callback is required, only an idle client starts, and only
  // Login may start without a control connection.
  if (!done) return kUpgradeInvalid;
  if (state_ != State::kIdle) return kUpgradeInvalid;
  if (state != State::kConnecting && control_ == 0) return kUpgradeInvalid;
  state_ = state;
  done_ = std::move(done);
  // One operation is one request: its replies and its data connection share
  // one time-out, so a server that trickles cannot stretch it.
  deadline_ = service_.DeadlineAfter(timeout_ms_);
  // Before the control connection exists, Login passes the deadline to Connect instead.
  if (control_ != 0) service_.SetDeadline(control_, deadline_);
  return kUpgradeOk;
}

int32_t FtpClient::Login(const FtpLogin& login, Done done) {
  // A second Login on an open control connection is refused, and the host must not be empty.
  if (login.host.empty() || control_ != 0) return kUpgradeInvalid;
  int32_t rc = Begin(State::kConnecting, std::move(done));
  if (rc != kUpgradeOk) return rc;
  login_ = login;
  // Reply bytes left from an earlier connection are dropped, so they cannot be read as the new
  // greeting.
  reader_.Clear();
  platform::Trace("FtpClient", "connecting to %s:%u", login_.host.c_str(), login_.port);
  rc = service_.Connect(login_.host.c_str(), login_.port, timeout_ms_,
                        [this](int32_t status, size_t) {
                          if (closing_) return;
                          if (status != devaccess::kNetOk) return Finish(status);
                          state_ = State::kGreeting;
                          ReadReply();
                        },
                        control_, deadline_);
  // On an immediate failure nothing was started, so the client returns to idle without calling
  // done, and the caller gets rc.
  if (rc != devaccess::kNetOk) {
    control_ = 0;
    state_ = State::kIdle;
    done_ = nullptr;
  }
  return rc;
}

int32_t FtpClient::Command(FtpCommand command, std::string_view argument, Done done) {
  if (command == FtpCommand::kList || command == FtpCommand::kRetr || command == FtpCommand::kStor)
    return kFtpBadCommand;  // they need a data connection
  std::string line;
  // The command is composed before Begin, so a bad argument fails without changing any state.
  int32_t rc = ComposeFtpCommand(command, argument, line);
  if (rc != kUpgradeOk) return rc;
  rc = Begin(State::kCommand, std::move(done));
  if (rc != kUpgradeOk) return rc;
  Send(line);
  return kUpgradeOk;
}

int32_t FtpClient::Store(const std::string& local_path, FtpMode mode, Progress progress, Done done) {
  std::string_view name = FtpBaseName(local_path);
  std::string probe;
  // STOR with the base name is composed here only to check that the name is accepted before the
  // file is opened.
  int32_t rc = ComposeFtpCommand(FtpCommand::kStor, name, probe);
  if (rc != kUpgradeOk) return rc;
  if (state_ != State::kIdle || control_ == 0) return kUpgradeInvalid;
  std::FILE* file = std::fopen(local_path.c_str(), "rb");
  if (file == nullptr) return kUpgradeNoMemory;
  struct stat st {};
  // total_ is the size at open time, and SendNextBlock fails the upload when the bytes sent differ
  // from it. It is 0 when fstat fails.
  total_ = fstat(fileno(file), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  file_ = file;
  progress_ = std::move(progress);
  rc = StartTransfer(FtpCommand::kStor, name, mode, std::move(done));
  // When the transfer did not start, the file opened here is closed; once a transfer has started,
  // Finish closes it.
  if (rc != kUpgradeOk) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return rc;
}

int32_t FtpClient::List(std::string_view argument, FtpMode mode, std::string* sink, Done done) {
  // A busy client keeps the running operation's sink.
  if (sink == nullptr || state_ != State::kIdle) return kUpgradeInvalid;
  sink_ = sink;
  return StartTransfer(FtpCommand::kList, argument, mode, std::move(done));
}

int32_t FtpClient::Retrieve(std::string_view name, FtpMode mode, std::string* sink, Done done) {
  // A busy client keeps the running operation's sink.
  if (sink == nullptr || state_ != State::kIdle) return kUpgradeInvalid;
  sink_ = sink;
  return StartTransfer(FtpCommand::kRetr, name, mode, std::move(done));
}

int32_t FtpClient::StartTransfer(FtpCommand command, std::string_view argument, FtpMode mode, Done done) {
  std::string line;
  int32_t rc = ComposeFtpCommand(command, argument, line);
  if (rc != kUpgradeOk) return rc;
  rc = Begin(State::kType, std::move(done));
  if (rc != kUpgradeOk) return rc;
  // The transfer command and its argument are kept so they can be sent once the data path is
  // ready.
  transfer_ = command;
  transfer_argument_ = std::string(argument);
  mode_ = mode;
  final_seen_ = false;
  sent_ = 0;
  // The sink is emptied, so a reused string holds only this transfer's data.
  if (sink_ != nullptr) sink_->clear();
  ComposeFtpCommand(FtpCommand::kType, command == FtpCommand::kList ? "A" : "I", line);
  Send(line);
  return kUpgradeOk;
}

void FtpClient::Send(const std::string& line) {
  line_ = line;
  // Other lines are traced without their last two characters.
  if (line_.rfind("PASS ", 0) == 0 || line_.rfind("ACCT ", 0) == 0)
    platform::Trace("FtpClient", "> %.4s ****", line_.c_str());  // never the password
  else
    platform::Trace("FtpClient", "> %.*s", static_cast<int>(line_.size() - 2), line_.c_str());
  // The bytes are sent from the member line_, not from the argument, so they stay valid after Send
  // returns. A successful send always goes on to read the reply.
  int32_t rc = service_.SendAll(control_, line_.data(), line_.size(), [this](int32_t status, size_t) {
    if (closing_) return;
    if (status != devaccess::kNetOk) return Finish(status);
    ReadReply();
  });
  if (rc != devaccess::kNetOk) Finish(rc);
}

void FtpClient::ReadReply() {
  // A reply that is already complete in reader_ is handled at once; only otherwise is more control
  // data read.
  if (reader_.Next(reply_)) {
    platform::Trace("FtpClient", "< %d", reply_.code);
    return OnReply();
  }
  int32_t rc = service_.Read(control_, control_buffer_, sizeof control_buffer_,
                             [this](int32_t status, size_t bytes) { OnControlData(status, bytes); });
  if (rc != devaccess::kNetOk) Finish(rc);
}

void FtpClient::OnControlData(int32_t status, size_t bytes) {
  if (closing_) return;
  if (status != devaccess::kNetOk) return Finish(status);
  // Bytes that the reader rejects end the operation as a socket error.
  if (!reader_.Feed(control_buffer_, bytes)) return Finish(devaccess::kNetSocketError);
  ReadReply();
}

void FtpClient::OnReply() {
  // Only the first digit of the code decides here: 1 is preliminary, 2 is completion, and the rest
  // are treated as negative.
  int first = reply_.code / 100;
  switch (state_) {
    case State::kGreeting:
      // Preliminary 1xx greetings are skipped until a 2xx arrives.
      if (first == 1) return ReadReply();
      if (first != 2) return Finish(kFtpNegativeReply);
      state_ = State::kUser;
      // An empty user name logs in as anonymous.
      return Send("USER " + (login_.user.empty() ? std::string("anonymous") : login_.user) + "\r\n");
    case State::kUser:
    case State::kPass:
    case State::kAcct:
      return OnLoginReply();
    case State::kCommand:
      if (first == 1) return ReadReply();
      return Finish(FtpPositive(reply_.code) ? kUpgradeOk : kFtpNegativeReply);
    default:
      return OnTransferReply();
  }
}

void FtpClient::OnLoginReply() {
  LoginAction action = NextLoginAction(reply_.code, state_ == State::kAcct);
  // A second 331 after PASS asks for more than a password: the account.
  if (action == LoginAction::kSendPass && state_ == State::kPass) action = LoginAction::kSendAcct;
  switch (action) {
    case LoginAction::kDone:
      return Finish(kUpgradeOk);
    case LoginAction::kWait:
      return ReadReply();
    case LoginAction::kSendPass:
      state_ = State::kPass;
      return Send("PASS " + login_.password + "\r\n");
    case LoginAction::kSendAcct:
      // There is no separate account; the password stands in for it.
      state_ = State::kAcct;
      return Send("ACCT " + login_.password + "\r\n");
    case LoginAction::kFail:
      return Finish(kFtpNegativeReply);
  }
}

void FtpClient::OnTransferReply() {
  int first = reply_.code / 100;
  // Preliminary replies are skipped in every transfer state except after the transfer command,
  // where a 1xx opens the data phase.
  if (first == 1 && state_ != State::kTransferCommand) return ReadReply();
  switch (state_) {
    case State::kType:
      if (first != 2) return Finish(kFtpNegativeReply);
      // Active mode listens and sends PORT; passive mode sends PASV.
      if (mode_ == FtpMode::kActive) return StartActive();
      state_ = State::kPasv;
      return Send("PASV\r\n");
    case State::kPasv: {
      std::string address;
      uint16_t port = 0;
      // Only the last line of a multi-line reply is parsed. With a single line, rfind gives npos
      // and npos + 1 wraps to 0, so the whole text is parsed.
      if (first != 2 || !ParsePasvReply(reply_.text.substr(reply_.text.rfind('\n', reply_.text.size() - 2) + 1),
                                        address, port))
        return Finish(kFtpNegativeReply);
      if (address == "0.0.0.0") address = login_.host;
      int32_t rc = service_.Connect(address.c_str(), port, timeout_ms_,
                                    [this](int32_t status, size_t) {
                                      if (closing_) return;
                                      if (status != devaccess::kNetOk) return Finish(status);
                                      std::string line;
                                      ComposeFtpCommand(transfer_, transfer_argument_, line);
                                      // The transfer command goes out only after the data
                                      // connection is up.
                                      state_ = State::kTransferCommand;
                                      Send(line);
                                    },
                                    data_, deadline_);
      if (rc != devaccess::kNetOk) {
        data_ = 0;
        Finish(rc);
      }
      return;
    }
    case State::kPort: {
      if (first != 2) return Finish(kFtpNegativeReply);
      std::string line;
      ComposeFtpCommand(transfer_, transfer_argument_, line);
      state_ = State::kTransferCommand;
      return Send(line);
    }
    case State::kTransferCommand:
      if (first == 2) final_seen_ = true;  // some servers skip the preliminary reply
      else if (first != 1) return Finish(kFtpNegativeReply);
      // Passive mode already holds the data connection; active mode must first accept the server's
      // connection on the listener.
      if (mode_ == FtpMode::kPassive) return StartDataPhase();
      {
        state_ = State::kAccepting;
        int32_t rc = service_.Accept(listener_,
                                     [this](int32_t status, size_t) {
                                       if (closing_) return;
                                       if (status != devaccess::kNetOk) return Finish(status);
                                       // Once the data connection is accepted, the listener is
                                       // closed because no second connection is expected.
                                       service_.Close(listener_);
                                       listener_ = 0;
                                       StartDataPhase();
                                     },
                                     data_);
        if (rc != devaccess::kNetOk) {
          data_ = 0;
          Finish(rc);
        }
      }
      return;
    case State::kFinalReply:
      // This state is reached only when the data connection ended before a 2xx arrived, and that
      // reply ends the operation.
      return Finish(first == 2 ? kUpgradeOk : kFtpNegativeReply);
    default:
      // Any other state here is unexpected and ends as kUpgradeInvalid.
      return Finish(kUpgradeInvalid);
  }
}

void FtpClient::StartActive() {
  uint32_t address_be = 0;
  uint16_t unused = 0;
  // The PORT address is the local address of the control connection, in network byte order as
  // inet_ntop expects.
  int32_t rc = service_.LocalAddress(control_, address_be, unused);
  if (rc != devaccess::kNetOk) return Finish(rc);
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address_be, dotted, sizeof dotted);
  // One generator per thread, seeded once from random_device.
  static thread_local std::minstd_rand random(std::random_device{}());
  // The remainder modulo 1010 lies in 0..1009, which gives ports 1024..2033.
  uint16_t port = static_cast<uint16_t>(kActivePortFirst + random() % (kActivePortLast - kActivePortFirst + 1));
  rc = service_.Listen(dotted, port, timeout_ms_, listener_);
  // In use: the next free one from the fallback range.
  for (int i = 0; rc == devaccess::kNetConnectCallFailed && i < kFallbackTries; ++i) {
    port = static_cast<uint16_t>(kActivePortFallback + i);
    rc = service_.Listen(dotted, port, timeout_ms_, listener_);
  }
  if (rc != devaccess::kNetOk) {
    listener_ = 0;
    return Finish(rc);
  }
  service_.SetDeadline(listener_, deadline_);  // the accepted connection inherits it
  state_ = State::kPort;
  // FormatPortArgument encodes the address and port; the reply to PORT is handled in state kPort.
  Send("PORT " + FormatPortArgument(address_be, port) + "\r\n");
}

void FtpClient::StartDataPhase() {
  if (transfer_ == FtpCommand::kStor) {
    state_ = State::kSending;
    return SendNextBlock();
  }
  state_ = State::kReceiving;
  ReadData();
}

void FtpClient::SendNextBlock() {
  // Each step reads up to 64 KiB and sends it. The completion reads the next block, so only one
  // send is in flight at a time.
  size_t n = std::fread(data_buffer_.data(), 1, data_buffer_.size(), file_);
  if (n == 0) {
    // A file cut short while it was sent must not arrive as a complete one.
    if (std::ferror(file_) || sent_ != total_) return Finish(kUpgradeCopyReadFailed);
    return EndData();
  }
  int32_t rc = service_.SendAll(data_, data_buffer_.data(), n, [this](int32_t status, size_t bytes) {
    if (closing_) return;
    if (status != devaccess::kNetOk) return Finish(status);
    sent_ += bytes;
    // Progress reports the bytes sent so far and the size measured at open after each block.
    if (progress_) progress_(sent_, total_);
    SendNextBlock();
  });
  if (rc != devaccess::kNetOk) Finish(rc);
}

void FtpClient::ReadData() {
  int32_t rc = service_.Read(data_, data_buffer_.data(), data_buffer_.size(), [this](int32_t status, size_t bytes) {
    if (closing_) return;
    // The server closing the data connection is the normal end of a listing or retrieval.
    if (status == devaccess::kNetPeerClosed) return EndData();
    if (status != devaccess::kNetOk) return Finish(status);
    // A server that never ends a listing or a file must not take all memory.
    if (bytes > kMaxReceive - sink_->size()) return Finish(kUpgradeNoMemory);
    // The check above keeps sink_ at most kMaxReceive, so its subtraction never wraps.
    sink_->append(data_buffer_.data(), bytes);
    ReadData();
  });
  if (rc != devaccess::kNetOk) Finish(rc);
}

void FtpClient::EndData() {
  // Closing the data connection is what tells the server the file ended.
  service_.Close(data_);
  data_ = 0;
  // If the 2xx came with the transfer command, the operation ends now; otherwise the final reply
  // is awaited.
  if (final_seen_) return Finish(kUpgradeOk);
  state_ = State::kFinalReply;
  ReadReply();
}

void FtpClient::CloseData() {
  if (data_ != 0) service_.Close(data_);
  if (listener_ != 0) service_.Close(listener_);
  data_ = listener_ = 0;
}

void FtpClient::Finish(int32_t status) {
  // The data sockets and the upload file are released on every outcome, success included.
  CloseData();
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // After a network failure the control connection's state is unknown; after
  // a refused login it is of no use.
  bool login = state_ == State::kConnecting || state_ == State::kGreeting || state_ == State::kUser ||
               state_ == State::kPass || state_ == State::kAcct;
  // The control connection stays open after success, or after a negative reply or bad command
  // outside login.
  if (status != kUpgradeOk && (NetworkFailure(status) || login) && control_ != 0) {
    service_.Close(control_);
    control_ = 0;
  }
  // Sink and progress belong to one operation and are dropped, so a later operation cannot write
  // into them.
  sink_ = nullptr;
  progress_ = nullptr;
  state_ = State::kIdle;
  // A control connection that stays open loses this operation's deadline until the next Begin sets
  // one.
  if (control_ != 0) service_.SetDeadline(control_, devaccess::NetDeadline{});
  platform::Trace("FtpClient", "done 0x%08X (reply %d)", static_cast<unsigned>(status), reply_.code);
  // done_ is moved out and cleared before the call, and state_ is already idle, so done may start
  // the next operation from inside the callback.
  Done done = std::move(done_);
  done_ = nullptr;
  done(status);
}

// Runs one asynchronous operation and blocks the caller until its done callback reports the
// status. A start that fails at once returns its code without waiting.
int32_t RunFtp(const std::function<int32_t(FtpClient::Done)>& start) {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  int32_t result = 0;
  // The callback writes to locals on this stack frame; the wait below keeps them alive until it
  // has run.
  int32_t rc = start([&](int32_t status) {
    std::lock_guard lock(mutex);
    result = status;
    set = true;
    cv.notify_all();
  });
  if (rc != kUpgradeOk) return rc;
  std::unique_lock lock(mutex);
  // The predicate covers spurious wakeups and a callback that ran before the wait began.
  cv.wait(lock, [&] { return set; });
  return result;
}

}  // namespace upgrade
