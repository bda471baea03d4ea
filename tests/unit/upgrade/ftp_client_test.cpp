/*
 * Exercises the FTP client against scripted servers on the loopback interface: logins, single
 * commands, stores, listings, time-outs and calls made without a session. Each test starts an
 * FtpScriptServer whose script plays the server side of one control connection and records every
 * command line it reads. The test then drives the client through RunFtp, checks the status and
 * last reply, and compares the recorded lines. Calls made before a login, or after a refused login
 * or a network failure, are expected to return kUpgradeInvalid.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "ftp_script_server.h"
#include "support/temp_folder.h"
#include "upgrade/ftp_client.h"
#include "upgrade/upgrade_status.h"

namespace {

using testing_support::FtpPeer;
using testing_support::FtpScriptServer;
using upgrade::FtpClient;
using upgrade::FtpMode;
using upgrade::RunFtp;

// Holds the network service shared by every client a test creates; the service must exist before
// any FtpClient, which keeps a reference to it.
class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), 0);
  }
  // The 5000 ms default leaves room for the scripted pauses; time-out tests pass a short value or
  // call SetTimeout after logging in.
  std::unique_ptr<FtpClient> Client(uint32_t timeout_ms = 5000) {
    return std::make_unique<FtpClient>(*service_, timeout_ms);
  }
  static int32_t Login(FtpClient& client, uint16_t port, const std::string& user = "root",
                       const std::string& password = "secret") {
    upgrade::FtpLogin login{"127.0.0.1", port, user, password};
    // RunFtp turns the callback-based Login into a status, and the tests compare that status
    // directly.
    return RunFtp([&](FtpClient::Done done) { return client.Login(login, std::move(done)); });
  }
  // Greeting and a password login, as most scripts start.
  static void Greet(FtpPeer& peer) {
    peer.Send("220 ready\r\n");
    // When the client's first line is not USER, the script stops after the greeting, so it reads
    // no PASS.
    if (peer.Line().rfind("USER", 0) != 0) return;
    peer.Send("331 password\r\n");
    peer.Line();
    peer.Send("230 in\r\n");
  }
  std::unique_ptr<devaccess::NetService> service_;
};

TEST_F(FtpClientTest, LoginWithMultiLineGreetingInPieces) {
  FtpScriptServer server([](FtpPeer& peer) {
    // The pieces split the final "220 ready" line between its code digits and between CR and LF,
    // so the client must buffer partial text and only finish the reply on the line that repeats
    // the code followed by a space.
    peer.SendPieces({"220-Camera FTP\r\n220-", "second line\r\n", "22", "0 ready\r", "\n"});
    peer.Line();
    peer.Send("331 Password required\r\n");
    peer.Line();
    peer.Send("230-Welcome\r\n230 Logged in\r\n");
  });
  auto client = Client();
  EXPECT_EQ(Login(*client, server.port()), 0);
  EXPECT_EQ(client->last_reply().code, 230);
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER root", "PASS secret"}));
}

// With an empty user name the client logs in as anonymous; the server's 230 right after USER means
// no PASS is sent, and the recorded lines prove it.
TEST_F(FtpClientTest, EmptyUserLogsInAsAnonymousWithoutPassword) {
  FtpScriptServer server([](FtpPeer& peer) {
    peer.Send("220 ready\r\n");
    peer.Line();
    peer.Send("230 anonymous ok\r\n");
  });
  auto client = Client();
  EXPECT_EQ(Login(*client, server.port(), ""), 0);
  EXPECT_EQ(server.Lines(), std::vector<std::string>{"USER anonymous"});
}

TEST_F(FtpClientTest, AccountIsSentWhenAsked) {
  FtpScriptServer server([](FtpPeer& peer) {
    peer.Send("220 ready\r\n");
    peer.Line();
    peer.Send("331 password\r\n");
    peer.Line();
    // A 332 after PASS makes the client send ACCT as a third line; only its "ACCT " prefix is
    // checked.
    peer.Send("332 account needed\r\n");
    peer.Line();
    peer.Send("230 in\r\n");
  });
  auto client = Client();
  EXPECT_EQ(Login(*client, server.port()), 0);
  auto lines = server.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(0, 5), "ACCT ");
}

TEST_F(FtpClientTest, RefusedLoginGivesNegativeReplyAndItsNumber) {
  FtpScriptServer server([](FtpPeer& peer) {
    peer.Send("220 ready\r\n");
    peer.Line();
    peer.Send("331 password\r\n");
    peer.Line();
    peer.Send("530 Login incorrect.\r\n");
  });
  auto client = Client();
  // A 5xx reply ends the login with kFtpNegativeReply, and its code stays readable through
  // last_reply.
  EXPECT_EQ(Login(*client, server.port()), upgrade::kFtpNegativeReply);
  EXPECT_EQ(client->last_reply().code, 530);
  // Nothing is sent on a session that never logged in.
  EXPECT_EQ(client->Command(upgrade::FtpCommand::kNoop, "", [](int32_t) {}), upgrade::kUpgradeInvalid);
}

TEST_F(FtpClientTest, CommandsAndTheirReplies) {
  FtpScriptServer server([](FtpPeer& peer) {
    Greet(peer);
    peer.Line();
    // The continuation line starts with a space, so its "257 " text does not end the reply; only
    // the final "257 done" line does.
    peer.Send("257-\"/www\" created\r\n 257 inner line with a blank first\r\n257 done\r\n");
    peer.Line();
    peer.Send("550 No such file\r\n");
    peer.Line();
    peer.Send("250 ok\r\n");
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  // Wraps one command in RunFtp so each call returns its own status.
  auto command = [&](upgrade::FtpCommand c, const char* arg) {
    return RunFtp([&](FtpClient::Done done) { return client->Command(c, arg, std::move(done)); });
  };
  EXPECT_EQ(command(upgrade::FtpCommand::kMkd, "www"), 0);
  EXPECT_EQ(client->last_reply().code, 257);
  EXPECT_EQ(command(upgrade::FtpCommand::kDele, "gone"), upgrade::kFtpNegativeReply);
  EXPECT_EQ(client->last_reply().code, 550);
  // RMD needs an argument; the client rejects it before sending, so the recorded lines skip from
  // DELE to CWD.
  EXPECT_EQ(command(upgrade::FtpCommand::kRmd, ""), upgrade::kFtpBadCommand);  // never sent
  EXPECT_EQ(command(upgrade::FtpCommand::kCwd, ".."), 0);
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"USER root", "PASS secret", "MKD www", "DELE gone", "CWD .."}));
}

// Test data that varies with position: the i>>9 term changes the bytes every 512 positions, so a
// dropped, repeated or reordered block shows up as a mismatch.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return data;
}

// Runs the store test once per transfer mode.
class FtpStoreTest : public FtpClientTest, public ::testing::WithParamInterface<FtpMode> {};

TEST_P(FtpStoreTest, StoresByteExactUnderTheBaseNameWithProgress) {
  const bool active = GetParam() == FtpMode::kActive;
  // 300 KiB plus 17 bytes, so the length is not a round multiple of 1024 and the transfer ends on
  // a partial block.
  const std::string content = Pattern(300 * 1024 + 17);
  testing_support::TempFolder dir;
  std::filesystem::create_directory(dir / "www");
  std::string path = dir / "www/flash.bin";
  { std::ofstream(path, std::ios::binary) << content; }
  std::string received, port_address;
  FtpScriptServer server([&](FtpPeer& peer) {
    Greet(peer);
    peer.Line();  // TYPE I
    peer.Send("200 Switching to Binary mode.\r\n");
    // This line is the PASV or PORT command, depending on the mode.
    std::string setup = peer.Line();
    int data = -1;
    if (active) {
      // substr(5) drops "PORT ", leaving the six comma-separated numbers; in active mode the
      // script connects to the client, and the dotted address it parsed is kept for the check
      // below.
      data = FtpPeer::ConnectActive(setup.substr(5), &port_address);
      peer.Send("200 PORT command successful.\r\n");
      peer.Line();
    } else {
      // In passive mode the script listens first, sends the 227 reply and accepts the client's
      // data connection before reading STOR.
      peer.Send(peer.OpenPassive());
      data = peer.AcceptData();
      peer.Line();
    }
    peer.Send("150 Ok to send data.\r\n");
    received = FtpPeer::ReadAll(data);
    peer.Send("226 Transfer complete.\r\n");
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  // The progress callback may run on a thread other than the test's, so the reports are guarded.
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  int32_t rc = RunFtp([&](FtpClient::Done done) {
    return client->Store(
        path, GetParam(),
        [&](uint64_t sent, uint64_t total) {
          std::lock_guard lock(mutex);
          reports.emplace_back(sent, total);
        },
        std::move(done));
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(client->last_reply().code, 226);
  auto lines = server.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "TYPE I");
  EXPECT_EQ(lines[3].substr(0, 4), active ? "PORT" : "PASV");
  // The client sends only the base name of the local path, not its directories.
  EXPECT_EQ(lines[4], "STOR flash.bin");
  if (active) {
    EXPECT_EQ(port_address, "127.0.0.1");
  }
  EXPECT_TRUE(received == content) << "received " << received.size() << " of " << content.size();
  ASSERT_GE(reports.size(), 2u);  // more than one block
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
  // Sent counts must rise strictly, and the last report must show the whole file sent out of the
  // whole file.
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t{content.size()}, uint64_t{content.size()}));
}

// Names the instances "passive" and "active" in the test output.
INSTANTIATE_TEST_SUITE_P(Modes, FtpStoreTest, ::testing::Values(FtpMode::kPassive, FtpMode::kActive),
                         [](const auto& info) { return info.param == FtpMode::kActive ? "active" : "passive"; });

TEST_F(FtpClientTest, RefusedStoreIsANegativeReply) {
  testing_support::TempFolder dir;
  std::string path = dir / "flash.bin";
  { std::ofstream(path) << "x"; }
  FtpScriptServer server([&](FtpPeer& peer) {
    Greet(peer);
    peer.Line();
    peer.Send("200 ok\r\n");
    peer.Line();
    peer.Send(peer.OpenPassive());
    int data = peer.AcceptData();
    peer.Line();
    // The 553 answers STOR while the data connection is still open; the script then drains the
    // data so the client's writes do not block.
    peer.Send("553 Could not create file.\r\n");
    FtpPeer::ReadAll(data);
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  auto store = [&](FtpClient::Done done) { return client->Store(path, FtpMode::kPassive, nullptr, std::move(done)); };
  EXPECT_EQ(RunFtp(store), upgrade::kFtpNegativeReply);
  EXPECT_EQ(client->last_reply().code, 553);
}

TEST_F(FtpClientTest, ListInAsciiOverPassive) {
  FtpScriptServer server([&](FtpPeer& peer) {
    Greet(peer);
    peer.Line();
    peer.Send("200 Switching to ASCII mode.\r\n");
    peer.Line();
    peer.Send(peer.OpenPassive());
    int data = peer.AcceptData();
    peer.Line();
    peer.Send("150 Here comes the directory listing.\r\n");
    // The client must still read the data connection until it closes before finishing; the listing
    // check below fails if it stops at the 226.
    peer.Send("226 Directory send OK.\r\n");  // before the data: still read to its end
    std::string listing = "-rw-r--r--    1 0 0 5 Jan 01 00:00 a.txt\r\n";
    ::send(data, listing.data(), listing.size(), MSG_NOSIGNAL);
    close(data);
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  std::string listing;
  auto list = [&](FtpClient::Done done) { return client->List("www", FtpMode::kPassive, &listing, std::move(done)); };
  ASSERT_EQ(RunFtp(list), 0);
  EXPECT_EQ(listing, "-rw-r--r--    1 0 0 5 Jan 01 00:00 a.txt\r\n");
  auto lines = server.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "TYPE A");
  EXPECT_EQ(lines[4], "LIST www");
}

// The script only waits for a line that never comes, so with a 150 ms limit Login ends with
// kNetTimedOut rather than a reply.
TEST_F(FtpClientTest, SilentServerTimesOut) {
  FtpScriptServer server([](FtpPeer& peer) {
    peer.Line();  // never greets; waits until the client gives up
  });
  auto client = Client(150);
  EXPECT_EQ(Login(*client, server.port()), devaccess::kNetTimedOut);
}

TEST_F(FtpClientTest, ServerStallingAfterTheDataTimesOut) {
  testing_support::TempFolder dir;
  std::string path = dir / "flash.bin";
  { std::ofstream(path) << "data"; }
  FtpScriptServer server([&](FtpPeer& peer) {
    Greet(peer);
    peer.Line();
    peer.Send("200 ok\r\n");
    peer.Line();
    peer.Send(peer.OpenPassive());
    int data = peer.AcceptData();
    peer.Line();
    peer.Send("150 go\r\n");
    FtpPeer::ReadAll(data);
    // The data is fully read, but no 226 follows, so the store can end only by timing out.
    peer.Line();  // no final reply
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  // The shorter limit applies only from here on, so the login above still had the full 5000 ms.
  client->SetTimeout(300);
  auto store = [&](FtpClient::Done done) { return client->Store(path, FtpMode::kPassive, nullptr, std::move(done)); };
  EXPECT_EQ(RunFtp(store), devaccess::kNetTimedOut);
}

TEST_F(FtpClientTest, ActiveTransferWhoseServerNeverConnectsTimesOut) {
  FtpScriptServer server([&](FtpPeer& peer) {
    Greet(peer);
    peer.Line();
    peer.Send("200 ok\r\n");
    peer.Line();  // PORT: accepted, but never used
    peer.Send("200 PORT command successful.\r\n");
    peer.Line();
    peer.Send("150 Here comes the directory listing.\r\n");
    peer.Line();  // the client gives up
  });
  auto client = Client();
  ASSERT_EQ(Login(*client, server.port()), 0);
  client->SetTimeout(300);
  std::string listing;
  auto list = [&](FtpClient::Done done) { return client->List("", FtpMode::kActive, &listing, std::move(done)); };
  EXPECT_EQ(RunFtp(list), devaccess::kNetTimedOut);
  // After the time-out the service must hold no pending operation for the abandoned data
  // connection.
  EXPECT_EQ(service_->PendingOperations(), 0u);
  // After a network failure the control connection is gone: commands are
  // refused until a new login.
  EXPECT_EQ(client->Command(upgrade::FtpCommand::kNoop, "", [](int32_t) {}), upgrade::kUpgradeInvalid);
}

// Calls made with no session are refused at once without touching the network; the login to a port
// with no listener reports kNetRefused.
TEST_F(FtpClientTest, RefusedConnectionAndCallsOutOfOrder) {
  auto client = Client();
  std::string sink;
  // No login yet: nothing to send on.
  EXPECT_EQ(client->Command(upgrade::FtpCommand::kNoop, "", [](int32_t) {}), upgrade::kUpgradeInvalid);
  EXPECT_EQ(client->List("", FtpMode::kPassive, &sink, [](int32_t) {}), upgrade::kUpgradeInvalid);
  // A port nobody listens on: the connection is refused.
  EXPECT_EQ(Login(*client, testing_support::FreeLoopbackPort()), devaccess::kNetRefused);
}

}  // namespace
