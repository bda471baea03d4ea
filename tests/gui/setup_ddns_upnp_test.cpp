// The setup dialog's DDNS and port forwarding pages, driven in process
// against a scripted device and a scripted DDNS service on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ddns/orva_str_codec.h"
#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "devaccess/server_manager.h"
#include "gui/common/message_box.h"
#include "gui/wizard/dlg_setup.h"
#include "gui_support.h"
#include "netenv/http_client.h"
#include "session/server_keeper.h"
#include "session/thread_helper.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"
#include "support/loopback_socket.h"
#include "support/wait_for.h"

namespace {

using guitest::Settle;
using testing_support::HttpApiCamera;
using testing_support::ListenLoopback;
using testing_support::SendAll;

// The device's MAC for the loopback device and the lab record; the register request carries it as
// 12 hex digits without separators.
const uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x12, 0x34, 0x56};

// Accepts connections on loopback until destroyed and hands each to a script.
class LoopbackListener {
 public:
  using Script = std::function<void(int fd)>;
  // ListenLoopback opens the socket and stores its port in port_. Polling with a 50 ms timeout
  // makes the thread see stop_ at least that often, and each accepted connection is served to the
  // end by the script on this thread, one connection at a time.
  explicit LoopbackListener(Script script) : script_(std::move(script)) {
    fd_ = ListenLoopback(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll only sends the loop back to check stop_.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The socket is closed once the script returns, so a script must not close it itself.
        script_(c);
        ::close(c);
      }
    });
  }
  // Joins before closing the listening socket, so the thread never polls a closed descriptor. The
  // join waits out the current poll and any script that is still running.
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Written by the test thread and read by the listener thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The camera's default parameters without the RTSP access name, plus a DDNS account. The provider
// is "Haven77" when the firmware's third character is '7' and "5" otherwise; for example,
// "FD3131-VVTK-0100" gives "5".
std::map<std::string, std::string> DeviceParams(const std::string& firmware = HttpApiCamera::kFirmware) {
  HttpApiCamera::Params params = HttpApiCamera::DefaultParams(firmware);
  params.erase("network_rtsp_s1_accessname");
  const HttpApiCamera::Params ddns = {
      // Morrow family (third character 7) and General family (2, 3) names.
      {"ddns_enable", "1"},
      {"ddns_provider", firmware[2] == '7' ? "Haven77" : "5"},
      {"ddns_Haven77_hostname", "cam1.haven77.net"},
      {"ddns_Haven77_usernameemail", "me@example.org"},
      {"ddns_Haven77_passwordkey", "s3cretKey"},
      {"ddns_CustomHaven77_servername", ""},
      {"ddns_1_customenable", "0"},
      {"ddns_1_servername", ""},
      {"ddns_1_hostname", "cam1.haven77.net"},
      {"ddns_1_usernameemail", "me@example.org"},
      {"ddns_1_passwordkey", "s3cretKey"},
  };
  // map::insert keeps a key that DefaultParams already has, so for any such key the default wins
  // over the DDNS list.
  params.insert(ddns.begin(), ddns.end());
  return params;
}

// The maker's DDNS service: a salt, one encoded line, the scripted reply.
class FakeDdnsService {
 public:
  // Replies by request, in turn; the last one repeats.
  void SetReplies(std::deque<std::string> replies) {
    // Taken under the lock, because Serve reads and pops the queue on the listener thread.
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
  }
  // Returns a copy made under the lock, so the caller can read it while the service keeps
  // recording.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  uint16_t port() const { return listener_.port(); }

 private:
  // Sends the salt line, reads one encoded line byte by byte, decodes it and records it, then
  // answers with the reply at the front of the queue. An empty queue answers "retc=0\n".
  void Serve(int fd) {
    SendAll(fd, "AbCdEfGhIj\n");
    std::string line;
    char c;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Each byte may take up to 5 seconds. A timeout, a closed connection or a failed recv ends
      // the line, and whatever was read is still decoded.
      if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The buffer holds half the encoded length plus one (a 200-character line gets 101 bytes), and
    // size passes that capacity in. A negative result is recorded as "<undecodable>"; otherwise
    // the first n bytes are the request.
    std::string decoded(line.size() / 2 + 1, '\0');
    int32_t size = static_cast<int32_t>(decoded.size());
    int32_t n = ORVAStrCodec_Decode(line.data(), static_cast<int32_t>(line.size()), decoded.data(), &size);
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(n < 0 ? std::string("<undecodable>") : decoded.substr(0, static_cast<size_t>(n)));
      reply = replies_.empty() ? "retc=0\n" : replies_.front();
      // The last reply stays queued: with {"retc=2\n", "retc=0\n"}, the first request gets retc=2
      // and every later one gets retc=0.
      if (replies_.size() > 1) replies_.pop_front();
    }
    SendAll(fd, reply);
  }

  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  // Declared last, so it is built after the mutex and queues that Serve uses and destroyed first,
  // joining its thread before they go.
  LoopbackListener listener_{[this](int fd) { Serve(fd); }};
};

// Every name is the loopback address; the rest is the real thing.
class LoopbackSockets final : public netenv::HttpSocketApi {
 public:
  int Resolve(const char*, uint32_t* address_be) override {
    *address_be = htonl(INADDR_LOOPBACK);
    return 0;
  }
  int OpenTcp() override { return real().OpenTcp(); }
  bool SetNonBlocking(int fd) override { return real().SetNonBlocking(fd); }
  void SetReuseAddress(int fd) override { real().SetReuseAddress(fd); }
  void Connect(int fd, uint32_t address_be, uint16_t port) override { real().Connect(fd, address_be, port); }
  int Wait(int fd, bool for_write, int64_t timeout_us) override { return real().Wait(fd, for_write, timeout_us); }
  long Send(int fd, const char* data, size_t size) override { return real().Send(fd, data, size); }
  long Recv(int fd, char* data, size_t size) override { return real().Recv(fd, data, size); }
  void Close(int fd) override { real().Close(fd); }

 private:
  // All other socket work goes through the system's sockets unchanged.
  static netenv::HttpSocketApi& real() { return netenv::SystemHttpSockets(); }
};

struct Box {
  wxString message, title;
  long style;
};

// Message boxes recorded and answered: by the first rule whose text the
// message contains, else OK/No.
struct Boxes {
  std::vector<Box> shown;
  std::vector<std::pair<wxString, int>> rules;
  // Answers boxes by the first rule whose text the message contains. Otherwise a yes/no box gets
  // wxNO and any other box gets wxOK, so for example "remain on the DDNS settings page" with no
  // rule means No. The lambda captures this, so the object must outlive every box shown while it
  // is installed; the destructor removes the answerer.
  Boxes() {
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long style) {
      shown.push_back({m, t, style});
      for (const auto& [text, answer] : rules)
        if (m.Contains(text)) return answer;
      return (style & wxYES_NO) != 0 ? wxNO : wxOK;
    });
  }
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
  // Substring match across every message recorded so far.
  bool Saw(const wxString& text) const {
    for (const Box& b : shown)
      if (b.message.Contains(text)) return true;
    return false;
  }
  std::vector<wxString> Messages() const {
    std::vector<wxString> m;
    for (const Box& b : shown) m.push_back(b.message);
    return m;
  }
};

// Null when no window has that XRC name or when the window is of another type.
template <typename T>
T* Ctrl(wxWindow* dialog, const char* name) {
  return wxDynamicCast(dialog->FindWindow(wxXmlResource::GetXRCID(name)), T);
}

void SetText(wxWindow* dialog, const char* name, const wxString& text) {
  auto* field = Ctrl<wxTextCtrl>(dialog, name);
  // A fatal failure here returns only from this helper; the calling test goes on.
  ASSERT_NE(field, nullptr) << name;
  field->SetValue(text);  // with its text event, as typing would
}

void Select(wxWindow* dialog, const char* name) {
  auto* radio = Ctrl<wxRadioButton>(dialog, name);
  ASSERT_NE(radio, nullptr) << name;
  // SetValue sends no event, so the event a user's click would cause is built and handled by hand,
  // with the int set to 1 for selected.
  radio->SetValue(true);
  wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
  event.SetEventObject(radio);
  event.SetInt(1);
  radio->HandleWindowEvent(event);
}

void SetCheck(wxWindow* dialog, const char* name, bool on) {
  auto* check = Ctrl<wxCheckBox>(dialog, name);
  ASSERT_NE(check, nullptr) << name;
  // Like Select: SetValue alone would not run the page's handler, so the event is sent with 1 or
  // 0.
  check->SetValue(on);
  wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
  event.SetEventObject(check);
  event.SetInt(on ? 1 : 0);
  check->HandleWindowEvent(event);
}

void Press(wxWindow* dialog, const char* name) {
  auto* button = Ctrl<wxButton>(dialog, name);
  ASSERT_NE(button, nullptr) << name;
  guitest::Click(button);
}

// Each test gets its own fake DDNS service, loopback sockets and keeper. SetUp points the DDNS
// environment at the loopback sockets and at the fake service's port.
class SetupPages : public testing::Test {
 protected:
  void SetUp() override {
    env_.sockets = &sockets_;
    env_.service_port = ddns_.port();
  }
  void TearDown() override {
    // The dialog is destroyed and events are settled before the keeper it points to is reset.
    if (dialog_ != nullptr) dialog_->Destroy();
    Settle();
    keeper_.reset();
  }

  // A keeper for a device with these parameters.
  void Connect(std::map<std::string, std::string> params) {
    // Replaces any earlier device and keeper. A test that calls Connect before Open keeps Open
    // from connecting the default device.
    device_ = std::make_unique<HttpApiCamera>(std::move(params));
    session::ConnectParams p = testing_support::LoopbackDevice(library_, device_->port(), kMac, "right");
    // The system clock, as the wizard has it.
    session::KeeperEnvironment env = testing_support::QuietKeeperEnvironment(nullptr);
    keeper_.reset(session::CServerKeeper::Connect(p, ui_, env));
    ASSERT_NE(keeper_, nullptr);
  }

  // The dialog with the System page and then `add`, selected.
  void Open(bool smart, void (CZN4DlgSetup::*add)(), bool gateway = false,
            std::function<int32_t()> start_override = {}) {
    // Only when the test has not connected a device of its own; the same keeper is reused when a
    // test reopens the dialog.
    if (!keeper_) Connect(DeviceParams());
    SetupContext context;
    context.gateway_found = gateway;
    context.interaction = &ui_;
    context.start_override = std::move(start_override);
    // The dialog is a top-level window; the fixture keeps only a raw pointer and destroys it in
    // TearDown. smart selects Smart Setup (1) or manual setup (0).
    dialog_ = new CZN4DlgSetup(nullptr, std::move(context), keeper_.get(), smart ? 1 : 0);
    dialog_->SetNetworkType(4);
    // Set before InitPages, so the pages are built with the loopback environment.
    dialog_->SetDDNSEnvironment(env_);
    ASSERT_EQ(dialog_->InitPages(), 0);
    // GTK selects only pages of a shown notebook.
    dialog_->Show();
    Settle();
    (dialog_->*add)();
    dialog_->SelectNextPage();
    Settle();
    ASSERT_TRUE(dialog_->IsLastPage()) << dialog_->Notebook()->GetSelection() << " of "
                                       << dialog_->Notebook()->GetPageCount();
  }

  wxString Selected() const { return dialog_->SelectedPanelName(); }
  size_t Pages() const { return dialog_->Notebook()->GetPageCount(); }

  // A page that passes every check.
  void FillValidDDNS() {
    SetCheck(dialog_, "m_chkNetwork_EnableDDNS", true);
    SetText(dialog_, "m_textCtrlDDNS_HostName", "cam1");
    SetText(dialog_, "m_textCtrlDDNS_Email", "me@example.org");
    SetText(dialog_, "m_textCtrlDDNS_Password", "s3cretKey");
    SetText(dialog_, "m_textCtrlDDNS_Password2", "s3cretKey");
  }

  testing_support::KeeperLibrary library_;
  testing_support::SilentInteraction ui_;
  std::unique_ptr<HttpApiCamera> device_;
  std::unique_ptr<session::CServerKeeper> keeper_;
  FakeDdnsService ddns_;
  LoopbackSockets sockets_;
  ddns::Environment env_;
  CZN4DlgSetup* dialog_ = nullptr;
};

// ---- DDNS page

TEST_F(SetupPages, DDNSRestrictionsReportTheFirstFailure) {
  struct Case {
    const char* host;
    const char* email;
    const char* key;
    const char* confirm;
    const char* title;    // "" passes
    const char* message;
  };
  // A 33-character key, one longer than the 32 that the request test below also refuses.
  const std::string key33(33, 'k');
  const Case cases[] = {
      {"", "me@example.org", "abc", "abc", "Hostname Error", "The hostname cannot be empty"},
      {"cam&1", "me@example.org", "abc", "abc", "Hostname Error", "The format of hostname is incorrect"},
      {"cam1", "", "abc", "abc", "Username Error", "The format of username(e-mail) is incorrect"},
      {"cam1", "me.example.org", "abc", "abc", "Username Error", "The format of username(e-mail) is incorrect"},
      {"cam1", "me@example.org", "a=b", "a=b", "Password Error", "The format of password is incorrect."},
      {"cam1", "me@example.org", "", "", "Password Error", "The format of password is incorrect."},
      {"cam1", "me@example.org", key33.c_str(), key33.c_str(), "Password Error", "The format of password is incorrect."},
      {"cam1", "me@example.org", "abc", "abd", "Password Error", "Password and Confirm Password are dismatched"},
      {"cam1", "me@example.org", "abc", "abc", "", ""},
  };
  // For each case, Register is pressed, and only the first failing check shows its box: empty
  // host, host format, e-mail, key format (a '=', empty, too long), then mismatch. Only the last
  // case passes.
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + "/" + c.email + "/" + c.key + "/" + c.confirm);
    Boxes boxes;
    SetText(dialog_, "m_textCtrlDDNS_HostName", c.host);
    SetText(dialog_, "m_textCtrlDDNS_Email", c.email);
    SetText(dialog_, "m_textCtrlDDNS_Password", c.key);
    SetText(dialog_, "m_textCtrlDDNS_Password2", c.confirm);
    // Register checks the same restrictions without saving or moving on.
    ddns_.SetReplies({"retc=0\n"});
    Press(dialog_, "m_btnNetwork_DDNSRegister");
    ASSERT_FALSE(boxes.shown.empty());
    // A non-empty title means the case must fail with exactly that one box.
    if (*c.title != 0) {
      EXPECT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].title, c.title);
      EXPECT_EQ(boxes.shown[0].message, c.message);
    } else {
      // The success message is the last box shown.
      EXPECT_EQ(boxes.shown.back().message, "The registration succeeded.");
    }
  }
  // Only the passing case reached the service, and Register never leaves the page.
  EXPECT_EQ(ddns_.Requests().size(), 1u);
  EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
}

TEST_F(SetupPages, DDNSOffPassesEmptyAndDisablesTheServiceButtons) {
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  Boxes boxes;
  SetCheck(dialog_, "m_chkNetwork_EnableDDNS", false);
  // With DDNS off, the service buttons and the host field are disabled.
  for (const char* name : {"m_btnNetwork_DDNSRegister", "m_btnNetwork_DDNSForgetPassword", "m_textCtrlDDNS_HostName"})
    EXPECT_FALSE(Ctrl<wxWindow>(dialog_, name)->IsEnabled()) << name;
  // SetValue still changes a disabled field, which shows that empty values pass when DDNS is off.
  SetText(dialog_, "m_textCtrlDDNS_HostName", "");
  SetText(dialog_, "m_textCtrlDDNS_Email", "");
  Press(dialog_, "m_btnNetwork_DDNSNext");
  // On failure, the first box's message is printed.
  EXPECT_EQ(Selected(), "pnlApply") << (boxes.shown.empty() ? wxString() : boxes.shown[0].message);
  EXPECT_FALSE(keeper_->values().ddns_enabled);
  EXPECT_TRUE(dialog_->PageShown(CZN4DlgSetup::kShownDDNS));
}

TEST_F(SetupPages, DDNSAccountFieldsDriveTheServiceButtons) {
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  auto* reg = Ctrl<wxWindow>(dialog_, "m_btnNetwork_DDNSRegister");
  auto* forget = Ctrl<wxWindow>(dialog_, "m_btnNetwork_DDNSForgetPassword");
  // Register and the key request are enabled only while an e-mail is typed.
  SetText(dialog_, "m_textCtrlDDNS_Email", "");
  EXPECT_FALSE(reg->IsEnabled());
  EXPECT_FALSE(forget->IsEnabled());
  SetText(dialog_, "m_textCtrlDDNS_Email", "me@example.org");
  EXPECT_TRUE(reg->IsEnabled());
  EXPECT_TRUE(forget->IsEnabled());
}

TEST_F(SetupPages, ProviderChoiceDrivesServerFieldsAndTheShownDomain) {
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  auto* domain = Ctrl<wxStaticText>(dialog_, "m_staticTextDomainName");
  // Haven77's domain is shown after the host field, and the server and domain fields are disabled.
  EXPECT_EQ(domain->GetLabel(), ".haven77.net");
  EXPECT_TRUE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderHaven77")->GetValue());
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_textCtrlDDNS_ServerName")->IsEnabled());
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_textCtrlDDNS_DomainName")->IsEnabled());

  Select(dialog_, "m_radioBtnDDNS_ProviderCustom");
  // One group: selecting one clears the other.
  EXPECT_FALSE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderHaven77")->GetValue());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_textCtrlDDNS_ServerName")->IsEnabled());
  SetText(dialog_, "m_textCtrlDDNS_DomainName", "example.net");
  // The label follows the typed domain with a leading dot.
  EXPECT_EQ(domain->GetLabel(), ".example.net");
  Select(dialog_, "m_radioBtnDDNS_ProviderHaven77");
  EXPECT_FALSE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderCustom")->GetValue());
  EXPECT_EQ(domain->GetLabel(), ".haven77.net");
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_textCtrlDDNS_DomainName")->IsEnabled());

  // The advanced panel toggles with its button.
  auto* advanced = Ctrl<wxWindow>(dialog_, "m_pnlAdvSetting");
  // Hidden when the page opens; the button shows it and changes its own label.
  EXPECT_FALSE(advanced->IsShown());
  Press(dialog_, "m_btnNetwork_DDNSAdvOpt");
  EXPECT_TRUE(advanced->IsShown());
  EXPECT_EQ(Ctrl<wxButton>(dialog_, "m_btnNetwork_DDNSAdvOpt")->GetLabel(), "Hide Advanced Settings");
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_staticTextDDNSHint1")->IsShown());
}

TEST_F(SetupPages, CustomServerIsSavedAndSentOnlyWhenChosen) {
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  Boxes boxes;
  FillValidDDNS();
  Select(dialog_, "m_radioBtnDDNS_ProviderCustom");
  SetText(dialog_, "m_textCtrlDDNS_ServerName", "ddns.example.net");
  SetText(dialog_, "m_textCtrlDDNS_DomainName", "example.net");
  std::pair<wxString, wxString> refusal;
  // With Custom chosen, the server is taken as typed and the host is "cam1" plus the custom
  // domain.
  auto record = dialog_->FillDDNSClientInfo(DDNSClientInfo::kRegister, &refusal);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->server, "ddns.example.net");
  EXPECT_EQ(record->host, "cam1.example.net");
  Select(dialog_, "m_radioBtnDDNS_ProviderHaven77");
  // The radio's label is text for the user; the selection decides.
  Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderHaven77")->SetLabel("Haven77 service");
  record = dialog_->FillDDNSClientInfo(DDNSClientInfo::kRegister, &refusal);
  ASSERT_TRUE(record.has_value());
  // With Haven77 chosen again, the server and domain come from the selection, not from the label
  // that was just changed.
  EXPECT_EQ(record->server, "ddns.haven77.net");
  EXPECT_EQ(record->host, "cam1.haven77.net");
  Press(dialog_, "m_btnNetwork_DDNSNext");
  // Next saves the full host name and provider code "5" to the keeper.
  EXPECT_EQ(keeper_->values().ddns_hostname, "cam1.haven77.net");
  EXPECT_EQ(keeper_->values().ddns_provider, "5");
}

TEST_F(SetupPages, OlderFirmwareFamiliesForceTheMakersServer) {
  // Firmware with '3' as its third character belongs to the older family, so Custom is disabled
  // and Haven77 is forced.
  Connect(DeviceParams("FD3131-VVTK-0100"));
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_radioBtnDDNS_ProviderCustom")->IsEnabled());
  EXPECT_TRUE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderHaven77")->GetValue());
  EXPECT_EQ(Ctrl<wxTextCtrl>(dialog_, "m_textCtrlDDNS_DomainName")->GetValue(), "");
  EXPECT_EQ(Ctrl<wxStaticText>(dialog_, "m_staticTextDomainName")->GetLabel(), ".haven77.net");
}

// Each reply becomes one box with its title and message. Every press sends one request, and the
// first request carries the salt and the account fields joined by '&'.
TEST_F(SetupPages, RegisterResultsBecomeTheirMessages) {
  struct Case {
    const char* reply;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"retc=0:cam1.haven77.net:198.51.100.7\n", "Register DDNS", "The registration succeeded."},
      {"retc=2\n", "Register DDNS failed", "Register interval is invalid, please try again later."},
      {"retc=3\n", "Register DDNS failed", "Invalid MAC. Please contact to your retailer for more details."},
      {"retc=4\n", "Register DDNS failed", "Hostname is already in use. Please choose another one and try again."},
      {"nonsense\n", "Register DDNS failed", "Unknown response."},
  };
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  FillValidDDNS();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Boxes boxes;
    ddns_.SetReplies({c.reply});
    Press(dialog_, "m_btnNetwork_DDNSRegister");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    EXPECT_EQ(boxes.shown[0].message, c.message);
  }
  const auto requests = ddns_.Requests();
  // Five presses, five requests.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0],
            "salt=AbCdEfGhIj&MAC=0002D1123456&email=me@example.org&key=s3cretKey&hostname=cam1.haven77.net"
            "&firmwareversion=FD7131-VVTK-0100");
  // The last reply was "nonsense"; this is the result that DDNSResultMessage turns into "Unknown
  // response.".
  EXPECT_EQ(dialog_->LastDDNSResult(), static_cast<int32_t>(0x8002000D));
}

TEST_F(SetupPages, ForgetKeyAsksForTheKeyAndReportsTheResult) {
  // A failed key request, a successful one, and a refused e-mail that sends nothing: two requests
  // in total.
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  FillValidDDNS();
  // The key plays no part in a key request.
  SetText(dialog_, "m_textCtrlDDNS_Password", "");
  {
    Boxes boxes;
    ddns_.SetReplies({"retc=1\n"});
    Press(dialog_, "m_btnNetwork_DDNSForgetPassword");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Request DDNS key failed");
    EXPECT_EQ(boxes.shown[0].message, "Hostname(domain)/username(email)/password(key) do not match.");
  }
  {
    Boxes boxes;
    ddns_.SetReplies({"retc=0\n"});
    Press(dialog_, "m_btnNetwork_DDNSForgetPassword");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Request DDNS Key");
    EXPECT_EQ(boxes.shown[0].message,
              "Request key successfully. Your registered information has been sent to your registered e-mail address.");
  }
  {
    Boxes boxes;
    // "nobody" has no '@', so it is refused before any request.
    SetText(dialog_, "m_textCtrlDDNS_Email", "nobody");
    Press(dialog_, "m_btnNetwork_DDNSForgetPassword");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Username Error");
  }
  const auto requests = ddns_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A key request starts with "forgetpassword" and carries no key field.
  EXPECT_EQ(requests[1], "forgetpassword&salt=AbCdEfGhIj&email=me@example.org&hostname=cam1.haven77.net");
}

// Each listed code maps to its text, and unlisted codes map to "Other errors.". Code 0 clears the
// message to "" instead of leaving "stale" in place.
TEST(DDNSResultMessages, EveryCodeHasItsText) {
  const std::pair<uint32_t, const char*> table[] = {
      {0x80020000, "Service provider is invalid."},
      {0x80020001, "Hostname is invalid."},
      {0x80020002, "Username/e-mail is invalid."},
      {0x80020003, "Password is invalid."},
      {0x80020004, "Authentication failed."},
      {0x80020005, "Hostname has registered or changed successfully in 10 minutes. Please try again latter."},
      {0x80020006, "Server error."},
      {0x80020007, "Hostname abuses."},
      {0x80020008, "Register interval is invalid, please try again later."},
      {0x80020009, "Invalid MAC. Please contact to your retailer for more details."},
      {0x8002000A, "Hostname is already in use. Please choose another one and try again."},
      {0x8002000B, "Check IP failed."},
      {0x8002000C, "Hostname(domain)/username(email)/password(key) do not match."},
      {0x8002000D, "Unknown response."},
      {0x8002000E, "Update system for DDNS is invalid."},
      {0x8002000F, "User agent is invalid."},
      {0x80020010, "Network error."},
      {0x80020011, "Receive error."},
      {0x80020012, "Database connects error on DDNS server."},
      {0x80020013, "Database update error on DDNS server."},
      {0x80020014, "Database reference error on DDNS server."},
      {0x80020015, "DNS update error on DDNS server."},
      {0x80020016, "Other errors."},
      {0x80010006, "Other errors."},
      {0x80010005, "Other errors."},
      {0xFFFFFFFF, "Other errors."},
  };
  for (const auto& [code, text] : table) {
    wxString message = "stale";
    DDNSResultMessage(static_cast<int32_t>(code), message);
    EXPECT_EQ(message, text) << std::hex << code;
  }
  wxString message = "stale";
  DDNSResultMessage(0, message);
  EXPECT_EQ(message, "");
}

// ---- Smart Setup registration on Next

TEST_F(SetupPages, SmartSetupRegistersOnceAndAgainOnlyWhenAsked) {
  // Smart Setup hides Register; Next registers instead.
  Open(true, &CZN4DlgSetup::AddDDNSPage);
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_btnNetwork_DDNSRegister")->IsShown());
  FillValidDDNS();
  {
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSNext");
    EXPECT_TRUE(boxes.Saw("The registration succeeded."));
    EXPECT_EQ(Selected(), "pnlApply");
  }
  EXPECT_EQ(ddns_.Requests().size(), 1u);
  EXPECT_TRUE(keeper_->GetDDNSRegistered());
  // Goes back from Apply to the DDNS page.
  dialog_->SelectPreviousPage();
  {
    // Nothing changed: no question, no second registration.
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSNext");
    // Unchanged details with a registration already done: no box and no request.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].message;
    EXPECT_EQ(Selected(), "pnlApply");
  }
  EXPECT_EQ(ddns_.Requests().size(), 1u);
  dialog_->SelectPreviousPage();
  SetText(dialog_, "m_textCtrlDDNS_Email", "other@example.org");
  {
    // The default answer No moves on without registering.
    Boxes boxes;  // No: moves on without registering
    Press(dialog_, "m_btnNetwork_DDNSNext");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, "Your registration information is modified.\nDo you want to register DDNS again?");
    EXPECT_EQ(boxes.shown[0].title, "Register DDNS");
    // Both flags must be present, so the box is a yes/no question.
    EXPECT_EQ(boxes.shown[0].style & (wxYES_NO | wxICON_QUESTION), wxYES_NO | wxICON_QUESTION);
    EXPECT_EQ(Selected(), "pnlApply");
  }
  EXPECT_EQ(ddns_.Requests().size(), 1u);
  dialog_->SelectPreviousPage();
  {
    Boxes boxes;
    // Answering Yes registers again with the changed e-mail.
    boxes.rules = {{"register DDNS again", wxYES}};
    Press(dialog_, "m_btnNetwork_DDNSNext");
    EXPECT_TRUE(boxes.Saw("The registration succeeded."));
  }
  ASSERT_EQ(ddns_.Requests().size(), 2u);
  EXPECT_NE(ddns_.Requests()[1].find("email=other@example.org"), std::string::npos);
  EXPECT_EQ(Pages(), 3u);  // System, DDNS, Apply: never a second Apply page
}

// A refused registration shows an error, then asks whether to stay. DDNS is switched off and
// nothing is marked registered. The second Next retries without the "modified" question and moves
// on after No.
TEST_F(SetupPages, SmartSetupFailedRegistrationSwitchesDDNSOffAndAsksToStay) {
  Open(true, &CZN4DlgSetup::AddDDNSPage);
  FillValidDDNS();
  ddns_.SetReplies({"retc=4\n"});
  {
    Boxes boxes;
    // Yes to staying keeps the DDNS page selected.
    boxes.rules = {{"remain on the DDNS settings page", wxYES}};
    Press(dialog_, "m_btnNetwork_DDNSNext");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].title, "Register DDNS failed");
    EXPECT_EQ(boxes.shown[1].message, "Do you want to remain on the DDNS settings page?");
    EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
    EXPECT_FALSE(keeper_->values().ddns_enabled);
    EXPECT_FALSE(keeper_->GetDDNSRegistered());
  }
  {
    // Not registered yet: the next Next tries again without asking first.
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSNext");
    ASSERT_GE(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].title, "Register DDNS failed");
    EXPECT_EQ(boxes.shown[1].message, "Do you want to remain on the DDNS settings page?");
    // No rule matches, so the default No leaves for Apply with DDNS still off.
    EXPECT_EQ(Selected(), "pnlApply");  // No to staying
    EXPECT_FALSE(keeper_->values().ddns_enabled);
  }
  EXPECT_EQ(ddns_.Requests().size(), 2u);
}

// After one success, a changed e-mail plus Yes sends request 2, which gets retc=2; Yes to staying
// keeps the page. The next Next asks only "register again" (without the "modified" sentence), and
// request 3 gets retc=0, for three requests in all.
TEST_F(SetupPages, SmartSetupAsksBeforeRetryingAfterAFailureFollowingASuccess) {
  Open(true, &CZN4DlgSetup::AddDDNSPage);
  FillValidDDNS();
  {
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSNext");
  }
  dialog_->SelectPreviousPage();
  // A later failed attempt (from the register button's work) leaves a bad result.
  ddns_.SetReplies({"retc=2\n", "retc=0\n"});
  SetText(dialog_, "m_textCtrlDDNS_Email", "other@example.org");
  {
    Boxes boxes;
    boxes.rules = {{"register DDNS again", wxYES}, {"remain on", wxYES}};
    Press(dialog_, "m_btnNetwork_DDNSNext");
    EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
  }
  {
    Boxes boxes;
    boxes.rules = {{"register DDNS again", wxYES}};
    Press(dialog_, "m_btnNetwork_DDNSNext");
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown[0].message, "Do you want to register DDNS again?");
    EXPECT_TRUE(boxes.Saw("The registration succeeded."));
  }
  EXPECT_EQ(ddns_.Requests().size(), 3u);
}

// ---- Faults mended

TEST_F(SetupPages, AWorkerThatCannotStartIsReportedWithoutAWait) {
  // A start result of -1 or -2 is shown at once as a "Fatal Error" box with its own message, for
  // both buttons. In Smart Setup, Next stays on the page, and no request ever reaches the service.
  struct Case {
    int32_t started;
    const char* message;
  };
  for (const Case& c : {Case{-1, "Insufficient resource when create new thread!"}, Case{-2, "Cannot run thread!"}}) {
    SCOPED_TRACE(c.message);
    // The keeper is kept; only the dialog is rebuilt, with the new start override.
    if (dialog_ != nullptr) dialog_->Destroy();
    Open(false, &CZN4DlgSetup::AddDDNSPage, false, [started = c.started] { return started; });
    FillValidDDNS();
    for (const char* button : {"m_btnNetwork_DDNSRegister", "m_btnNetwork_DDNSForgetPassword"}) {
      Boxes boxes;
      Press(dialog_, button);  // would never return if it waited for the worker
      ASSERT_EQ(boxes.shown.size(), 1u) << button;
      EXPECT_EQ(boxes.shown[0].message, c.message);
      EXPECT_EQ(boxes.shown[0].title, "Fatal Error");
    }
  }
  {
    // Smart Setup stays on the page.
    dialog_->Destroy();
    Open(true, &CZN4DlgSetup::AddDDNSPage, false, [] { return -1; });
    FillValidDDNS();
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSNext");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Fatal Error");
    EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
  }
  EXPECT_TRUE(ddns_.Requests().empty());
}

TEST_F(SetupPages, ValuesTheRequestWouldCutAreRefusedNotSent) {
  struct Case {
    std::string host, email, key, server;  // server "": Haven77
    const char* title;
    const char* message;
  };
  // 55 characters plus "@mail.org" (9 characters) make a 64-character e-mail.
  const std::string email64 = std::string(55, 'u') + "@mail.org";
  const std::string host = "cam1";
  // Refused before sending: keys of 21 and 32 characters, a 64-character e-mail, a 116-character
  // host, a 64-character server name, and a 100-character host with a 59-character e-mail that fit
  // their fields but not the request together.
  const Case cases[] = {
      {host, "me@example.org", std::string(21, 'k'), "", "Password Error", "The format of password is incorrect."},
      {host, "me@example.org", std::string(32, 'k'), "", "Password Error", "The format of password is incorrect."},
      {host, email64, "s3cretKey", "", "Username Error", "The format of username(e-mail) is incorrect"},
      {std::string(116, 'h'), "me@example.org", "s3cretKey", "", "Hostname Error",
       "The format of hostname is incorrect"},
      {host, "me@example.org", "s3cretKey", std::string(60, 's') + ".net", "Server Name Error",
       "The server name is too long"},
      // Each fits its field but together they overrun the request line.
      {std::string(100, 'h'), std::string(50, 'u') + "@mail.org", "s3cretKey", "", "Hostname Error",
       "The format of hostname is incorrect"},
  };
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + (" " + c.host.substr(0, 8)));
    ASSERT_EQ(email64.size(), 64u);
    SetText(dialog_, "m_textCtrlDDNS_HostName", c.host);
    SetText(dialog_, "m_textCtrlDDNS_Email", c.email);
    SetText(dialog_, "m_textCtrlDDNS_Password", c.key);
    SetText(dialog_, "m_textCtrlDDNS_Password2", c.key);
    if (c.server.empty()) {
      Select(dialog_, "m_radioBtnDDNS_ProviderHaven77");
    } else {
      Select(dialog_, "m_radioBtnDDNS_ProviderCustom");
      SetText(dialog_, "m_textCtrlDDNS_ServerName", c.server);
      SetText(dialog_, "m_textCtrlDDNS_DomainName", "example.net");
    }
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_DDNSRegister");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    EXPECT_EQ(boxes.shown[0].message, c.message);
  }
  // None of the refused cases reached the service.
  EXPECT_TRUE(ddns_.Requests().empty());
  // The longest values that fit go out whole.
  Select(dialog_, "m_radioBtnDDNS_ProviderHaven77");
  SetText(dialog_, "m_textCtrlDDNS_HostName", "cam1");
  // A 62-character e-mail and a 20-character key are accepted and sent whole.
  SetText(dialog_, "m_textCtrlDDNS_Email", std::string(53, 'u') + "@mail.org");
  SetText(dialog_, "m_textCtrlDDNS_Password", std::string(20, 'k'));
  SetText(dialog_, "m_textCtrlDDNS_Password2", std::string(20, 'k'));
  Boxes boxes;
  Press(dialog_, "m_btnNetwork_DDNSRegister");
  ASSERT_EQ(ddns_.Requests().size(), 1u);
  EXPECT_NE(ddns_.Requests()[0].find("&email=" + std::string(53, 'u') + "@mail.org&key=" + std::string(20, 'k') + "&"),
            std::string::npos);
}

TEST_F(SetupPages, ADeviceValueLongerThanItsFieldIsKeptAndRefusedOnNext) {
  auto params = DeviceParams();
  // A 150-character host name followed by Haven77's domain.
  params["ddns_Haven77_hostname"] = std::string(150, 'h') + ".haven77.net";
  Connect(params);
  Open(false, &CZN4DlgSetup::AddDDNSPage);
  auto* host = Ctrl<wxTextCtrl>(dialog_, "m_textCtrlDDNS_HostName");
  // The field shows the whole host part, without the domain and without being shortened.
  EXPECT_EQ(host->GetValue(), wxString(std::string(150, 'h')));
  Boxes boxes;
  Press(dialog_, "m_btnNetwork_DDNSNext");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "The format of hostname is incorrect");
  EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
  // The refusal leaves the long value as it was.
  EXPECT_EQ(host->GetValue().length(), 150u);
}

// ---- Port forwarding page

TEST_F(SetupPages, PortForwardingRadiosAreOneGroup) {
  Open(false, &CZN4DlgSetup::AddPortForwardingPage);
  auto* a = Ctrl<wxRadioButton>(dialog_, "m_radioBtnAutoUPnPPortForwarding");
  auto* m = Ctrl<wxRadioButton>(dialog_, "m_radioBtnManualUPnPPortForwarding");
  // Auto starts a group that Manual joins. The DDNS provider radio starts its own group, so the
  // two pages' radios do not share one.
  EXPECT_TRUE(a->HasFlag(wxRB_GROUP));
  EXPECT_FALSE(a->HasFlag(wxRB_SINGLE));
  EXPECT_FALSE(m->HasFlag(wxRB_SINGLE));
  auto* d = Ctrl<wxRadioButton>(dialog_, "m_radioBtnDDNS_ProviderHaven77");
  EXPECT_TRUE(d->HasFlag(wxRB_GROUP));
  // No gateway: Manual preselected, the panel shown.
  EXPECT_TRUE(m->GetValue());
  EXPECT_FALSE(a->GetValue());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_pnlManualPortMapping")->IsShown());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_staticNotSupportIGDInfo")->IsShown());
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_staticSupportIGDInfo")->IsShown());
  Select(dialog_, "m_radioBtnAutoUPnPPortForwarding");
  EXPECT_FALSE(m->GetValue());
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_pnlManualPortMapping")->IsShown());
  Select(dialog_, "m_radioBtnManualUPnPPortForwarding");
  EXPECT_FALSE(a->GetValue());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_pnlManualPortMapping")->IsShown());
}

// Rules: HTTP is 80 or 1025–65535, RTSP is 554 or 1025–65535, and RTP ports are even and within
// 1025–65535. Each RTCP port is its RTP port plus 1, so HTTP 5001 against video 5000 is an RTCP
// video conflict. A valid case moves on to DDNS and saves its ports; an invalid one shows one box
// and stays.
TEST_F(SetupPages, ManualPortsAreCheckedInOrder) {
  struct Case {
    const char* http;
    const char* rtsp;
    const char* video;
    const char* audio;
    const char* title;  // "" passes
    const char* message;
  };
  const Case cases[] = {
      {"80", "554", "5556", "5558", "", ""},
      {"1024", "554", "5556", "5558", "Invalid UPnP HTTP Port", "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"65535", "554", "5556", "5558", "", ""},
      {"65536", "554", "5556", "5558", "Invalid UPnP HTTP Port", "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"http", "554", "5556", "5558", "Invalid UPnP HTTP Port", "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"80", "553", "5556", "5558", "Invalid RTSP Port", "The RTSP port number must be 554 or within 1025 ~ 65535"},
      {"80", "554", "5001", "5558", "Invalid RTP Video Port", "The RTP Video port number must be even and within 1025 ~ 65535"},
      {"80", "554", "5000", "5557", "Invalid RTP Audio Port", "The RTP Audio port number must be even and within 1025 ~ 65535"},
      {"8080", "8080", "5000", "5558", "Port Conflicts", "The HTTP and RTSP port are conflicted"},
      {"5000", "554", "5000", "5558", "Port Conflicts", "The HTTP and RTP Video port are conflicted"},
      {"5001", "554", "5000", "5558", "Port Conflicts", "The HTTP and RTCP Video port are conflicted"},
      {"80", "5000", "5000", "5558", "Port Conflicts", "The RTSP and RTP Video port are conflict"},
      {"80", "5001", "5000", "5558", "Port Conflicts", "The RTSP and RTCP Video port are conflict"},
      {"5558", "554", "5000", "5558", "Port Conflicts", "The HTTP and RTP audio port are conflicted"},
      {"5559", "554", "5000", "5558", "Port Conflicts", "The HTTP and RTCP audio port are conflicted"},
      {"80", "5558", "5000", "5558", "Port Conflicts", "The RTSP and RTP audio port are conflict"},
      {"80", "5559", "5000", "5558", "Port Conflicts", "The RTSP and RTCP audio port are conflict"},
      {"80", "554", "5000", "5000", "Port Conflicts", "The RTP video and RTP audio port are conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.http) + " " + c.rtsp + " " + c.video + " " + c.audio);
    // Each case starts from a new dialog on the same keeper.
    if (dialog_ != nullptr) dialog_->Destroy();
    Open(false, &CZN4DlgSetup::AddPortForwardingPage);
    SetText(dialog_, "m_textCtrlNetwork_UPnP_HTTPPort", c.http);
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTSPPort", c.rtsp);
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTPVPort", c.video);
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTPAPort", c.audio);
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_UPnPNext");
    if (*c.title == 0) {
      // The first message is read only when the check fails.
      EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].message;
      EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
      EXPECT_EQ(keeper_->GetHttpPort(), std::strtoul(c.http, nullptr, 10));
      EXPECT_EQ(keeper_->values().rtp_video_port, std::strtoul(c.video, nullptr, 10));
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].title, c.title);
      EXPECT_EQ(boxes.shown[0].message, c.message);
      EXPECT_EQ(Selected(), "pnlNetwork_UPnP");
    }
  }
}

TEST_F(SetupPages, RtcpFieldsFollowTheirRtpFields) {
  Open(false, &CZN4DlgSetup::AddPortForwardingPage);
  auto* rtcp_video = Ctrl<wxTextCtrl>(dialog_, "m_textCtrlNetwork_UPnP_RTCPVPort");
  auto* rtcp_audio = Ctrl<wxTextCtrl>(dialog_, "m_textCtrlNetwork_UPnP_RTCPAPort");
  // Defaults are 5556 + 1 and 5558 + 1, and the fields cannot be edited.
  EXPECT_EQ(rtcp_video->GetValue(), "5557");
  EXPECT_EQ(rtcp_audio->GetValue(), "5559");
  EXPECT_FALSE(rtcp_video->IsEditable());
  // The value shown is the typed value's leading digits plus 1: "12ab" gives 13, and "" or "x"
  // gives 0 + 1 = 1.
  for (const auto& [typed, shown] : std::vector<std::pair<const char*, const char*>>{
           {"5000", "5001"}, {"12ab", "13"}, {"", "1"}, {"x", "1"}}) {
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTPVPort", typed);
    EXPECT_EQ(rtcp_video->GetValue(), shown) << typed;
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTPAPort", typed);
    EXPECT_EQ(rtcp_audio->GetValue(), shown) << typed;
  }
}

TEST_F(SetupPages, ThePageShowsTheDevicesForwardingWhateverTheRouterCanDo) {
  // A UPnP router was found, the device forwards nothing: it stays so.
  Open(false, &CZN4DlgSetup::AddPortForwardingPage, true);
  EXPECT_TRUE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnManualUPnPPortForwarding")->GetValue());
  EXPECT_FALSE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnAutoUPnPPortForwarding")->GetValue());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_staticSupportIGDInfo")->IsShown());
  Boxes boxes;
  Press(dialog_, "m_btnNetwork_UPnPNext");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
  EXPECT_FALSE(keeper_->IsPortForwardingEnabled());
}

TEST_F(SetupPages, AutoForwardingSavesNoPortWhateverTheFieldsHold) {
  auto params = DeviceParams();
  // The device already forwards, so with a gateway found, Auto is selected and the manual panel is
  // hidden.
  params["upnpportforwarding_enable"] = "1";
  Connect(params);
  Open(false, &CZN4DlgSetup::AddPortForwardingPage, true);
  EXPECT_TRUE(Ctrl<wxRadioButton>(dialog_, "m_radioBtnAutoUPnPPortForwarding")->GetValue());
  EXPECT_FALSE(Ctrl<wxWindow>(dialog_, "m_pnlManualPortMapping")->IsShown());
  EXPECT_TRUE(Ctrl<wxWindow>(dialog_, "m_staticSupportIGDInfo")->IsShown());
  // Values that Manual would refuse; Auto ignores them and saves no port.
  SetText(dialog_, "m_textCtrlNetwork_UPnP_HTTPPort", "1");
  SetText(dialog_, "m_textCtrlNetwork_UPnP_RTSPPort", "x");
  Boxes boxes;
  Press(dialog_, "m_btnNetwork_UPnPNext");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Selected(), "pnlNetwork_DDNS");
  EXPECT_TRUE(keeper_->IsPortForwardingEnabled());
  // The keeper keeps RTSP 554 and the device's own HTTP port.
  EXPECT_EQ(keeper_->values().rtsp_port, 554u);
  EXPECT_EQ(keeper_->GetHttpPort(), device_->port());
  EXPECT_TRUE(dialog_->PageShown(CZN4DlgSetup::kShownUPnP));
  // Back and Next again selects the DDNS page without a second one.
  dialog_->SelectPreviousPage();
  Press(dialog_, "m_btnNetwork_UPnPNext");
  // System, port forwarding and DDNS; Next again selects the existing DDNS page.
  EXPECT_EQ(Pages(), 3u);
}

TEST_F(SetupPages, DeviceKindsShapeThePortFields) {
  {
    // No audio input: no audio fields and no audio rule.
    auto params = DeviceParams();
    // With no audio input, the audio fields and their labels are hidden, and an odd audio port
    // such as 5557 passes.
    params["capability_naudioin"] = "0";
    Connect(params);
    Open(false, &CZN4DlgSetup::AddPortForwardingPage);
    for (const char* name : {"m_textCtrlNetwork_UPnP_RTPAPort", "m_textCtrlNetwork_UPnP_RTCPAPort", "m_TextRTPAPort",
                             "m_TextRTCPAPort"})
      EXPECT_FALSE(Ctrl<wxWindow>(dialog_, name)->IsShown()) << name;
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTPAPort", "5557");
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTSPPort", "554");
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_UPnPNext");
    EXPECT_TRUE(boxes.shown.empty());
    // Nulled so that TearDown does not destroy it again; the next Connect replaces the keeper.
    dialog_->Destroy();
    dialog_ = nullptr;
  }
  {
    // No RTSP: the stream fields are disabled and only the HTTP rules apply.
    auto params = DeviceParams();
    // Without an RTSP port, the stream fields are disabled, and HTTP and RTSP both at 8080 is no
    // conflict.
    params.erase("network_rtsp_port");
    Connect(params);
    Open(false, &CZN4DlgSetup::AddPortForwardingPage);
    for (const char* name : {"m_textCtrlNetwork_UPnP_RTSPPort", "m_textCtrlNetwork_UPnP_RTPVPort",
                             "m_textCtrlNetwork_UPnP_RTCPVPort", "m_textCtrlNetwork_UPnP_RTPAPort",
                             "m_textCtrlNetwork_UPnP_RTCPAPort"})
      EXPECT_FALSE(Ctrl<wxWindow>(dialog_, name)->IsEnabled()) << name;
    SetText(dialog_, "m_textCtrlNetwork_UPnP_HTTPPort", "8080");
    SetText(dialog_, "m_textCtrlNetwork_UPnP_RTSPPort", "8080");
    Boxes boxes;
    Press(dialog_, "m_btnNetwork_UPnPNext");
    EXPECT_TRUE(boxes.shown.empty());
    dialog_->Destroy();
    dialog_ = nullptr;
  }
  {
    // The alternate HTTP port is edited; 80 and the device's own port are refused.
    auto params = DeviceParams();
    // The alternate port fills the HTTP field; 80 gets a range message, while the device's own
    // port and 0 get the conflict message naming that port.
    params["network_http_alternateport"] = "8008";
    Connect(params);
    Open(false, &CZN4DlgSetup::AddPortForwardingPage);
    EXPECT_EQ(Ctrl<wxTextCtrl>(dialog_, "m_textCtrlNetwork_UPnP_HTTPPort")->GetValue(), "8008");
    const wxString own = wxString::Format("%u", static_cast<unsigned>(device_->port()));
    const std::pair<wxString, wxString> cases[] = {
        {"80", "The UPnP HTTP port number must within 1025 ~ 65535"},
        {own, "The UPnP HTTP port is conflicted with HTTP port " + own + ", please correct the HTTP port number."},
        {"0", "The UPnP HTTP port is conflicted with HTTP port " + own + ", please correct the HTTP port number."},
    };
    for (const auto& [typed, message] : cases) {
      SetText(dialog_, "m_textCtrlNetwork_UPnP_HTTPPort", typed);
      Boxes boxes;
      Press(dialog_, "m_btnNetwork_UPnPNext");
      ASSERT_EQ(boxes.shown.size(), 1u) << typed;
      EXPECT_EQ(boxes.shown[0].message, message);
      EXPECT_EQ(boxes.shown[0].title, "Invalid UPnP HTTP Port");
    }
  }
}

// ---- Pictures

TEST_F(SetupPages, Screenshots) {
  struct Shot {
    bool smart;
    void (CZN4DlgSetup::*add)();
    bool advanced;
    const char* name;
  };
  const Shot shots[] = {
      {true, &CZN4DlgSetup::AddDDNSPage, false, "setup_ddns_smart"},
      {false, &CZN4DlgSetup::AddDDNSPage, false, "setup_ddns_manual"},
      {false, &CZN4DlgSetup::AddDDNSPage, true, "setup_ddns_manual_advanced"},
      {false, &CZN4DlgSetup::AddPortForwardingPage, false, "setup_upnp_manual"},
  };
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    if (dialog_ != nullptr) dialog_->Destroy();
    Open(s.smart, s.add);
    // Custom provider and the open advanced panel, so the picture shows the server fields.
    if (s.advanced) {
      Select(dialog_, "m_radioBtnDDNS_ProviderCustom");
      Press(dialog_, "m_btnNetwork_DDNSAdvOpt");
    }
    dialog_->Show();
    Settle();
    for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << s.name << ": " << problem;
    EXPECT_TRUE(guitest::SaveScreenshot(dialog_, s.name));
    // Hidden before the next round destroys it.
    dialog_->Hide();
  }
}

// ---- The lab's DDNS service (run inside the lab with SNAV_LAB_DDNS=1)

// SNAV_LAB_DDNS_REGISTER and SNAV_LAB_DDNS_REQUESTKEY give the results the
// lab's service is set up to cause (hexadecimal, 0 by default).
TEST(DDNSWorkerInTheLab, RegistersWithTheServiceAndRequestsTheKey) {
  // Runs only when SNAV_LAB_DDNS is set, whatever its value.
  if (std::getenv("SNAV_LAB_DDNS") == nullptr) GTEST_SKIP() << "only inside the lab (SNAV_LAB_DDNS=1)";
  // Reads the variable as hexadecimal ("1A" gives 26); an unset variable gives 0.
  const auto expected = [](const char* name) {
    const char* text = std::getenv(name);
    return static_cast<int32_t>(text != nullptr ? std::strtoul(text, nullptr, 16) : 0);
  };
  CDDNSHelper helper;  // the real resolver and sockets
  DDNSClientInfo record;
  record.server = "ddns.haven77.net";
  record.host = "labcam.haven77.net";
  record.email = "me@example.org";
  // SNAV_DDNS_KEY gives the key when it is set.
  record.key = std::getenv("SNAV_DDNS_KEY") != nullptr ? std::getenv("SNAV_DDNS_KEY") : "s3cretKey77";
  record.firmware = "FD7131-VVTK-0100";
  std::memcpy(record.mac, kMac, 6);
  // Shared with the worker thread, which sets both.
  std::atomic<int32_t> done{0}, result{-1};
  // The helper only sets its flag: nothing to wait on but the flag itself.
  const auto finished = [&] { return done.load() != 0; };
  // A start result of 0 is required; WaitFor then polls the flag for up to two minutes.
  ASSERT_EQ(StartWorker([&] { return helper.RunDDNSRequest(&record); }, &done, &result), 0);
  ASSERT_TRUE(testing_support::WaitFor(finished, std::chrono::minutes(2)));
  EXPECT_EQ(result.load(), expected("SNAV_LAB_DDNS_REGISTER")) << std::hex << result.load();
  // The same record is reused, now asking for the key.
  record.operation = DDNSClientInfo::kRequestKey;
  ASSERT_EQ(StartWorker([&] { return helper.RunDDNSRequest(&record); }, &done, &result), 0);
  ASSERT_TRUE(testing_support::WaitFor(finished, std::chrono::minutes(2)));
  EXPECT_EQ(result.load(), expected("SNAV_LAB_DDNS_REQUESTKEY")) << std::hex << result.load();
}

}  // namespace
