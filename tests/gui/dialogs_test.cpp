/*
 * Drives the application's dialogs inside the running wx application and checks what they show and
 * do. It covers each resource dialog's size and layout, accessible texts, and the main dialog's
 * device list: filtering, sorting, state marks and the buttons that follow the selection. It also
 * covers the actions that connect to a device, the doctor link, and the helpers that let worker
 * threads ask the user through the UI thread. Most tests share global state: the App() registry,
 * model filter and network type, plus static hooks for the message box answerer, keeper connector,
 * browser launcher and doctor runner. Each test sets these and puts them back, often through RAII
 * helpers such as Boxes, LoopbackKeepers and RunnerRestore, so the next test starts clean.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/hyperlink.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "devaccess/base64.h"
#include "devaccess/net_service.h"
#include "devaccess/server_manager.h"
#include "discovery/drm_types.h"
#include "gui/app/app.h"
#include "gui/app/app_events.h"
#include "gui/app/dlg_detect.h"
#include "gui/app/dlg_device_connect.h"
#include "gui/app/dlg_doctor.h"
#include "gui/app/dlg_main.h"
#include "gui/app/network_keeper.h"
#include "gui/common/accessibility.h"
#include "gui/common/dlg_auth.h"
#include "gui/common/gui_interaction.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "gui/common/run_with_progress.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_wireless_key.h"
#include "gui_support.h"
#include "platform/clock.h"
#include "session/server_keeper.h"
#include "support/gate.h"

namespace {

// Casts wxTheApp without a check, so it is valid only while the running application object is a
// CZN4App.
CZN4App& App() { return static_cast<CZN4App&>(*wxTheApp); }

using guitest::Settle;

// Message boxes recorded in order; Yes/No boxes answered by title (No when
// the title has no answer).
struct Box {
  // The text and title the dialog passed; answers are looked up by title.
  wxString message, title;
  // The wx style bits of the box; tests check wxYES_NO and wxICON_INFORMATION in it.
  long style;
};
// Installs the global message box answerer for its own lifetime and removes it in the destructor,
// so only one Boxes should be alive at a time. The lambda captures this, so a copy or move would
// leave the answerer writing into the original object.
struct Boxes {
  std::vector<Box> shown;
  // Title to answer for Yes/No boxes; a Yes/No box whose title is missing here gets wxNO.
  std::map<wxString, int> answers;
  Boxes() {
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long style) {
      shown.push_back({m, t, style});
      // A box without Yes/No buttons always gets wxOK, whatever the answers map holds.
      if ((style & wxYES_NO) == 0) return static_cast<int>(wxOK);
      const auto answer = answers.find(t);
      // Example: with answers[kRestoreTitle] = wxYES, the restore question gets Yes, and the later
      // "Connect timeout" question, having no entry, gets No.
      return answer != answers.end() ? answer->second : static_cast<int>(wxNO);
    });
  }
  // An empty function takes the answerer back out, so later boxes no longer reach this object.
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
  // Returns only the texts, in the order shown, so tests can compare the whole sequence at once.
  std::vector<wxString> Messages() const {
    std::vector<wxString> messages;
    for (const Box& b : shown) messages.push_back(b.message);
    return messages;
  }
};

// The window is shown and settled before it is measured, so ClippedControls sees it laid out. Each
// clipped control becomes a separate failure prefixed with the name, and the screenshot file is
// named after it too.
void ExpectLaidOut(wxWindow* dialog, const std::string& name) {
  dialog->Show();
  Settle();
  for (const std::string& problem : guitest::ClippedControls(dialog)) ADD_FAILURE() << name << ": " << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog, name)) << name;
}

struct DialogCase {
  // The resource name; it also names the parameterised test and its screenshot.
  const char* resource;
  int width, height;  // 0: sized by its controls
};

class EveryDialog : public testing::TestWithParam<DialogCase> {};

// Builds each dialog one of three ways: the two that have their own classes are constructed
// directly, and every other one is loaded bare from its resource with no parent.
TEST_P(EveryDialog, LoadsWithItsSizeAndNothingClipped) {
  const DialogCase c = GetParam();
  std::unique_ptr<wxDialog> dialog;
  // The auth dialog takes its title text in the constructor, so it is created through its class
  // instead of the resource loader.
  if (std::strcmp(c.resource, "dlgPasswordAndPort") == 0) {
    dialog = std::make_unique<CDlgAuth>("Connecting to the device 00-02-D1-11-22-33");
  } else if (std::strcmp(c.resource, "dlgAuthenticationError") == 0) {
    dialog = std::make_unique<CDlgAuthenticationError>();
  } else {
    dialog = std::make_unique<wxDialog>();
    ASSERT_TRUE(LoadDesignedDialog(dialog.get(), nullptr, c.resource));
  }
  // The upgrade notebook has no pages in its resource, so two firmware pages are added and the
  // layout is checked with tabs present.
  if (std::strcmp(c.resource, "dlgUpgrade") == 0) {
    auto* book = XRCCTRL(*dialog, "m_nbUpdateDeviceList", wxNotebook);
    for (const char* address : {"192.168.0.20", "192.168.0.21"}) {
      auto* page = wxXmlResource::Get()->LoadPanel(book, "pnlFirmwareInfo");
      ASSERT_NE(page, nullptr);
      book->AddPage(page, address);
    }
  }
  // A fixed-size dialog must match its width and height exactly; a dialog sized by its controls
  // only has to be at least 384 pixels wide.
  if (c.width != 0) {
    EXPECT_EQ(dialog->GetSize(), wxSize(c.width, c.height)) << c.resource;
  } else {
    EXPECT_GE(dialog->GetSize().GetWidth(), 384);
  }
  ExpectLaidOut(dialog.get(), c.resource);
  // Hidden before the unique_ptr deletes it at the end of the scope.
  dialog->Hide();
}

// The name generator turns each resource into the test name, for example
// Resources/EveryDialog.LoadsWithItsSizeAndNothingClipped/dlgMain. That only works because gtest
// accepts parameter names made of letters, digits and underscores, which these resource names are.
INSTANTIATE_TEST_SUITE_P(Resources, EveryDialog,
                         testing::Values(DialogCase{"dlgMain", 716, 621}, DialogCase{"dlgDetectNetwork", 520, 510},
                                         DialogCase{"dlgDeviceConnect", 520, 510},
                                         DialogCase{"dlgPasswordAndPort", 0, 0},
                                         DialogCase{"dlgAuthenticationError", 0, 0},
                                         DialogCase{"dlgUpgrade", 681, 561}, DialogCase{"dlgAccessInfo", 681, 561},
                                         DialogCase{"dlgSetup", 681, 640}),
                         [](const auto& info) { return std::string(info.param.resource); });

// For each control, the accessible description must equal its resource name. The name is compared
// only when given, and labelled_by must match exactly, with "" meaning no label at all.
TEST(Accessibility, ControlsCarryTheirResourceNameAndTheirVisibleLabel) {
  struct Case {
    const char* dialog;
    const char* control;
    const char* name;  // nullptr: not checked
    // The label text expected to label the control; "" expects an empty labelled_by.
    const char* labelled_by;
  };
  const Case cases[] = {
      {"dlgMain", "m_btnSmartSetup", "Smart\nSetup", ""},
      {"dlgMain", "m_btnSearch", "Refresh\nDevices", ""},
      {"dlgMain", "m_btnMoreOptions", nullptr, ""},
      {"dlgMain", "m_listCtrlDevice", "Double click to link to the selected device.", ""},  // its tool tip
      {"dlgPasswordAndPort", "m_textCtrl3", "User name:", "User name:"},
      {"dlgPasswordAndPort", "m_textCtrlPassword", "Password:", "Password:"},
      {"dlgPasswordAndPort", "m_btnOK", nullptr, ""},
      {"dlgDeviceConnect", "m_btnNext", nullptr, ""},
  };
  // Three real dialogs are built on the stack; the device connect one uses type 4 without the
  // public flag.
  CZN4DlgMain main(App());
  CDlgAuth auth("Connecting to the device 00-02-D1-11-22-33");
  CZN4DlgDeviceConnect connect(4, false);
  const std::map<std::string, wxWindow*> dialogs = {{"dlgMain", &main},
                                                    {"dlgPasswordAndPort", &auth},
                                                    {"dlgDeviceConnect", &connect}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.control);
    // map::at throws for an unknown dialog key, which gtest reports as a failure; FindWindow looks
    // controls up by their resource name.
    wxWindow* control = dialogs.at(c.dialog)->FindWindow(c.control);
    ASSERT_NE(control, nullptr);
    const gui::AccessibleText text = gui::AccessibleTextOf(control);
    EXPECT_EQ(text.description, c.control);
    if (c.name != nullptr) {
      EXPECT_EQ(text.name, wxString::FromUTF8(c.name));
    }
    EXPECT_EQ(text.labelled_by, wxString::FromUTF8(c.labelled_by));
  }
  // The dialog itself answers with its resource name as description and its title as name.
  EXPECT_EQ(gui::AccessibleTextOf(&main).description, "dlgMain");
  EXPECT_EQ(gui::AccessibleTextOf(&main).name, "Setup Navigator 4");  // the title
}

// Each case pairs a network type and the public/PPPoE flag with the picture the static PictureFor
// must choose and the label the dialog must show. Only type 0 switches picture with the flag; type
// 5 passes true and still expects the private picture.
TEST(DeviceConnect, PictureAndTextFollowTheNetworkType) {
  struct Case {
    int32_t type;
    bool pppoe_or_public;
    const char* picture;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "bitmap_UNPrivateIP.bmp", "No connection to Internet"},
      {0, true, "bitmap_UNPublicIP.bmp", "No connection to Internet"},
      {1, false, "bitmap_publicIP.bmp", "PPPoE"},
      {2, false, "bitmap_publicIP.bmp", "Public DHCP"},
      {3, false, "bitmap_publicIP.bmp", "Public Fixed IP"},
      {4, false, "bitmap_privateIP.bmp", "Private DHCP"},
      {5, true, "bitmap_privateIP.bmp", "Private Fixed IP"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CZN4DlgDeviceConnect::PictureFor(c.type, c.pppoe_or_public), c.picture) << c.type;
    CZN4DlgDeviceConnect dialog(c.type, c.pppoe_or_public);
    EXPECT_EQ(XRCCTRL(dialog, "m_staticTextNetworkType", wxStaticText)->GetLabel(), c.text);
    // Screenshots the two views worth seeing: the unconnected public picture and the private DHCP
    // one.
    if (c.type == 0 && c.pppoe_or_public) ExpectLaidOut(&dialog, "dlgDeviceConnect_unconnected");
    if (c.type == 4) ExpectLaidOut(&dialog, "dlgDeviceConnect_private_dhcp");
  }
}

// Builds a found device whose MAC is five fixed bytes followed by mac_last read as hex: "01" gives
// 00-02-D1-11-22-01, and "10" gives the byte 0x10. Text that is not hex parses to 0. The {}
// initialiser zeroes every field that is not set here.
FoundDevice Device(const char* mac_last, const char* ip, const char* model, const char* product = "",
                   uint32_t flags = 1, uint16_t port = 80) {
  FoundDevice d{};
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, static_cast<uint8_t>(std::strtoul(mac_last, nullptr, 16))};
  std::memcpy(d.mac, mac, 6);
  // snprintf with "%s" cuts each text to the field's size and always ends it with a terminator.
  std::snprintf(d.ip, sizeof d.ip, "%s", ip);
  std::snprintf(d.model, sizeof d.model, "%s", model);
  std::snprintf(d.product, sizeof d.product, "%s", product);
  d.http_port = port;
  d.flags = flags;
  return d;
}

// Each test gets a fresh main dialog over a cleared registry, the model filter, show-all off and
// network type 4. The application state is global, so every test that changes it puts it back.
class MainDialog : public testing::Test {
 protected:
  void SetUp() override {
    App().Registry().Clear();
    // Only devices whose model fits this filter are listed: in the first test "Other-99" is left
    // out, while a model such as "ORNX-77" is shown by its filter part.
    App().Registry().SetModelFilter({"ORNX", "XQ", "QD", "7PAB"});
    App().SetShowAllModels(false);
    App().SetNetworkType(4);
    dialog_ = new CZN4DlgMain(App());
    // The dialog is registered with the application before its panels are built and it is shown.
    App().SetEventSink(dialog_);
    dialog_->InitPanels();
    // Only refresh is switched on; every other member of the designated initialiser keeps its
    // default value.
    dialog_->EnableButtons({.refresh = true});
    dialog_->Show();
  }
  void TearDown() override {
    // Destroy only schedules the deletion, so Settle runs it before the next test creates its own
    // dialog.
    dialog_->Destroy();
    Settle();
  }
  // A device whose MAC is already listed updates its row instead of adding a new one, as the first
  // test's address change shows.
  void Add(const FoundDevice& d) {
    App().Registry().AddDevice(d);
    Settle();
  }
  // Selects as a click would: the list reports the change afterwards.
  void Select(const std::vector<long>& rows) {
    // Selecting rows from code raises no notification in wxDataViewCtrl, so one SELECTION_CHANGED
    // event is sent by hand after all rows are set. An empty list of rows clears the selection.
    wxDataViewListCtrl* list = dialog_->List();
    list->UnselectAll();
    for (long row : rows) list->SelectRow(row);
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list, wxDataViewItem());
    list->GetEventHandler()->ProcessEvent(changed);
    Settle();
  }
  void ClickHeader(int column) {
    // The event carries both the column object and its index, and it is processed at once; callers
    // read the list right after without settling.
    wxDataViewListCtrl* list = dialog_->List();
    wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, list, list->GetColumn(column), wxDataViewItem());
    click.SetColumn(column);
    list->GetEventHandler()->ProcessEvent(click);
  }
  // The column that shows the sort arrow, -1 for none.
  int ArrowColumn() {
    // Returns -2 when more than one column has a bitmap: with arrows on columns 1 and 3, the first
    // sets shown to 1 and the second turns it into -2.
    int shown = -1;
    for (unsigned c = 0; c < dialog_->List()->GetColumnCount(); ++c)
      if (dialog_->List()->GetColumn(c)->GetBitmap().IsOk()) shown = shown == -1 ? static_cast<int>(c) : -2;
    return shown;
  }
  // Reads the six buttons in a fixed order: smart, manual, refresh, access, upgrade, restore. The
  // case tables list them the same way.
  std::vector<bool> Buttons() {
    std::vector<bool> on;
    for (const char* name : {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade",
                             "m_btnRestore"})
      on.push_back(XRCCTRL(*dialog_, name, wxButton)->IsEnabled());
    return on;
  }
  // Reads every row's text in one column in display order, so sorting and updates can be compared
  // as whole vectors.
  std::vector<wxString> Column(int column) {
    std::vector<wxString> texts;
    for (long row = 0; row < static_cast<long>(dialog_->List()->GetItemCount()); ++row)
      texts.push_back(dialog_->List()->GetItemText(row, column));
    return texts;
  }
  CZN4DlgMain* dialog_ = nullptr;
};

TEST_F(MainDialog, RowsShowMacAddressAndModelAndFollowUpdates) {
  // The product name "Garden Cam" is expected in the Model column in place of the model text.
  Add(Device("01", "192.168.0.20", "XQ-1234-W", "Garden Cam"));
  Add(Device("02", "169.254.10.20", "ORNX-77"));
  Add(Device("03", "192.168.0.30", "Other-99"));  // another brand: filtered
  // Two rows: the third device's model fits no prefix of the filter.
  ASSERT_EQ(dialog_->List()->GetItemCount(), 2u);
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-01", "00-02-D1-11-22-02"}));
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.20", "169.254.10.20"}));
  EXPECT_EQ(Column(2), (std::vector<wxString>{"Garden Cam", "ORNX"}));
  // Same MAC 02 with a new address: the second row's address changes and no third row appears.
  Add(Device("02", "192.168.0.50", "ORNX-77"));
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.20", "192.168.0.50"}));
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_rows"));
}

TEST_F(MainDialog, SelectionDrivesTheButtonTable) {
  // Device 01 has flag bit 0 set and device 02 has it clear; the cases show that bit alone decides
  // Smart Setup for a single row.
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1));
  Add(Device("02", "192.168.0.21", "XQ-1234", "", 0));
  struct Case {
    int32_t network_type;
    std::vector<long> rows;
    std::vector<bool> buttons;  // smart, manual, refresh, access, upgrade, restore
  };
  // A single allowed row under type 4 enables all six buttons; two rows leave only refresh and
  // upgrade.
  const Case cases[] = {
      {4, {}, {false, false, true, false, false, false}},
      {4, {0}, {true, true, true, true, true, true}},
      {0, {0}, {false, true, true, true, true, true}},   // no Internet: no Smart Setup
      {4, {1}, {false, true, true, true, true, true}},   // flag bit 0 clear
      {4, {0, 1}, {false, false, true, false, true, false}},
  };
  for (const Case& c : cases) {
    // The network type is set before selecting, because the buttons are worked out again when the
    // selection-changed event arrives.
    App().SetNetworkType(c.network_type);
    Select(c.rows);
    EXPECT_EQ(Buttons(), c.buttons) << "type " << c.network_type << ", " << c.rows.size() << " rows";
  }
}

TEST_F(MainDialog, HeaderClicksSortEachColumnDescendingFirstWithItsArrow) {
  Add(Device("01", "10.0.0.10", "XQ-1"));
  Add(Device("02", "10.0.0.2", "ORNX-2"));
  Add(Device("03", "9.255.0.1", "7PAB-3"));
  ASSERT_EQ(dialog_->List()->GetItemCount(), 3u);
  EXPECT_EQ(ArrowColumn(), -1);
  Select({1});  // 10.0.0.2 stays selected wherever it goes
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<wxString>{"10.0.0.10", "10.0.0.2", "9.255.0.1"}));
  EXPECT_EQ(ArrowColumn(), 1);
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<wxString>{"9.255.0.1", "10.0.0.2", "10.0.0.10"}));
  EXPECT_TRUE(dialog_->List()->IsRowSelected(1));
  ASSERT_EQ(dialog_->SelectedRecords().size(), 1u);
  EXPECT_STREQ(dialog_->SelectedRecords()[0].ip, "10.0.0.2");
  // The MAC column moves with its rows: the ascending address order puts device 03 first.
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-03", "00-02-D1-11-22-02", "00-02-D1-11-22-01"}));

  ClickHeader(2);  // its own flag: descending first, ordinary text order
  EXPECT_EQ(Column(2), (std::vector<wxString>{"XQ", "ORNX", "7PAB"}));
  EXPECT_EQ(ArrowColumn(), 2);
  ClickHeader(2);
  EXPECT_EQ(Column(2), (std::vector<wxString>{"7PAB", "ORNX", "XQ"}));
  // The MAC column's first click sorts descending, so 03, 02, 01, which happens to match the
  // previous order.
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-03", "00-02-D1-11-22-02", "00-02-D1-11-22-01"}));
  ClickHeader(1);  // the address column's third click: descending again
  EXPECT_EQ(Column(1), (std::vector<wxString>{"10.0.0.10", "10.0.0.2", "9.255.0.1"}));
  EXPECT_EQ(ArrowColumn(), 1);
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_sorted"));
}

// An HTTP-API device on loopback (Basic root:pass) that journals every
// request line; its answer to the factory restore is scripted.
class LoopbackDevice {
 public:
  // Binds to loopback with port 0 so the kernel picks a free port, then reads that port back with
  // getsockname. The serving thread starts only after the socket is listening and port_ is set.
  LoopbackDevice() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listen_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  // Run polls with a 20 ms timeout, so it sees stop_ within that time. The listening socket is
  // closed only after the join, so the thread never polls a closed descriptor.
  ~LoopbackDevice() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  // Atomic because the serving thread reads it; set it before the keeper connects.
  void RefuseRestore() { refuse_restore_ = true; }
  // Returns a copy taken under the lock, since the serving thread keeps appending.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts the requests whose first line contains the part; each request counts at most once.
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& r : Requests()) n += r.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  // Serves one request per connection and closes it. It reads only up to the blank line that ends
  // the headers, so request bodies are never read.
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      // Each read waits at most 2 s. On a timeout or end of stream, the device answers with
      // whatever headers arrived.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 2000) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // The request line is the text before the first CRLF; when there is none, find returns npos
      // and substr keeps the whole request.
      const std::string reply = Answer(request.substr(0, request.find("\r\n")), request);
      // MSG_NOSIGNAL stops a client that has already hung up from raising SIGPIPE, which would end
      // the whole test process.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }
  // Each request line is journalled before credentials are checked, so unauthorised requests still
  // show up in Requests and Count.
  std::string Answer(const std::string& line, const std::string& request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    // The Basic header must match exactly, trailing CRLF included; any other request gets a 401
    // with a challenge.
    if (request.find("Authorization: Basic " + devaccess::Base64Encode("root:pass") + "\r\n") == std::string::npos)
      return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    auto ok = [](const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; };
    // Checked before the generic setparam rule, so only the restore can be refused; a refused
    // restore answers 500.
    if (line.find("system_restore=1") != std::string::npos)
      return refuse_restore_ ? "HTTP/1.0 500 Internal Server Error\r\n\r\n" : ok("");
    if (line.find("/cgi-bin/sysinfo.cgi") != std::string::npos) return ok("Model=FD7131\r\n");
    // The trailing space in the pattern matches only when this parameter is the whole query,
    // ending at the space before the HTTP version. Other getparam requests get the full parameter
    // list.
    if (line.find("getparam.cgi?capability_network_wireless ") != std::string::npos)
      return ok("capability_network_wireless='0'\r\n");
    if (line.find("getparam") != std::string::npos) return ok(kParams);
    if (line.find("setparam.cgi") != std::string::npos) return ok("");
    return "HTTP/1.0 404 Not Found\r\n\r\n";
  }
  // The body every other getparam gets, one name='value' line per parameter, each ending with
  // CRLF.
  static constexpr const char* kParams =
      "capability_api_httpversion='0300a'\r\n"
      "system_info_firmwareversion='FD7131-VVTK-0100'\r\n"
      "firmwareversion='FD7131-VVTK-0100'\r\n"
      "system_hostname='lobby'\r\n"
      "system_updateinterval='0'\r\n"
      "network_type='lan'\r\n"
      "network_pppoe_user='isp-user'\r\n"
      "network_pppoe_pass='secret'\r\n"
      "network_ipaddress='127.0.0.1'\r\n"
      "network_subnet='255.0.0.0'\r\n"
      "network_router='127.0.0.1'\r\n"
      "network_dns1='127.0.0.1'\r\n"
      "network_dns2='0.0.0.0'\r\n"
      "network_resetip='0'\r\n"
      "network_rtsp_port='554'\r\n"
      "network_rtp_videoport='5556'\r\n"
      "network_rtp_audioport='5558'\r\n"
      "network_rtsp_s0_accessname='live.sdp'\r\n"
      "capability_naudioin='1'\r\n"
      "upnpportforwarding_enable='0'\r\n";

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_restore_{false};
  std::thread thread_;
  // Mutable so the const Requests can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Waits cost nothing: connect probes and the reboot wait run at once.
class InstantClock : public platform::Clock {
 public:
  // Every reading moves time forward 1 ms, so loops that poll the clock always progress. SleepMs
  // adds the wait without sleeping: a 120000 ms wait returns at once with the clock 120000 ms
  // further on.
  uint32_t TickMs() override { return now_ += 1; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  // Atomic, since keeper threads may read and advance it alongside the test thread.
  std::atomic<uint32_t> now_{0};
};

// Stands in for the main dialog's connect: whatever record is selected, the
// keeper connects to a port on loopback; what the dialog asked for is kept.
// Nothing broadcasts or pings: after a restart the device is found again
// only when comes_back is set.
class LoopbackKeepers {
 public:
  // Creates a network service that skips the system DNS, initialises the server manager library on
  // it, and installs the connector hook. EXPECT is used because ASSERT cannot return from a
  // constructor; a failure is recorded and setup goes on.
  explicit LoopbackKeepers(uint16_t port) : port_(port) {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    EXPECT_EQ(devaccess::NetService::Create(options, service_), 0);
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    EXPECT_EQ(ServerManager_Initial(&library_, service_.get(), 16, 0, &version), 0);
    CZN4DlgMain::SetKeeperConnector([this](const session::ConnectParams& asked, session::Interaction& ui) {
      return Connect(asked, ui);
    });
  }
  // The hook is removed before the library is released, so no connect can reach a released
  // library.
  ~LoopbackKeepers() {
    CZN4DlgMain::SetKeeperConnector({});
    ServerManager_Release(&library_);
  }
  // Read in drm_create: when set, the keeper is told the device appeared again.
  bool comes_back = false;
  // What the dialog asked for, one entry per connect, in order.
  std::vector<session::ConnectParams> asked;
  // The MAC bytes copied at connect time, index-matched with asked, because ConnectParams keeps
  // only a pointer to them.
  std::vector<std::array<uint8_t, 6>> asked_macs;

 private:
  session::CServerKeeper* Connect(const session::ConnectParams& wanted, session::Interaction& ui) {
    asked.push_back(wanted);
    // An empty entry is pushed first so indices line up with asked; a null MAC leaves the six
    // bytes zero.
    asked_macs.push_back({});
    if (wanted.mac != nullptr) std::memcpy(asked_macs.back().data(), wanted.mac, 6);
    // Only where to reach the device and how to log in are replaced; user, type_byte and MAC stay
    // as the dialog asked.
    session::ConnectParams params = wanted;
    params.address = "127.0.0.1";
    params.http_port = port_;
    params.library = library_;
    params.service = service_.get();
    params.password = "pass";
    session::KeeperEnvironment env;
    env.clock = &clock_;
    // Both probes always report the same result, and the public address lookup always succeeds
    // with a fixed address.
    env.address_silent = [](const std::string&, uint32_t) { return false; };
    env.ping_until_silent = [](uint32_t, const std::string&) { return 0; };
    env.lookup_public_ip = [](std::string& address, const std::string&) {
      address = "203.0.113.50";
      return 0;
    };
    // Always fails, with a null handle. Before that, when comes_back is set and a keeper already
    // exists, it tells that keeper directly that the asked MAC answers at loopback on the device's
    // port. keeper_ is stored only after Connect returns, so during a keeper's own first connect
    // nothing is reported.
    env.drm_create = [this](DRMHandle* handle, const DRMCreateOptions*) {
      *handle = nullptr;
      if (comes_back && keeper_ != nullptr) {
        DRMDeviceInfo found{};
        std::memcpy(found.mac, asked_macs.back().data(), 6);
        std::snprintf(found.ip, sizeof found.ip, "127.0.0.1");
        found.http_port = port_;
        session::CServerKeeper::OnDRMCallback(keeper_, DRM_EVENT_DEVICE, &found);
      }
      return -1;
    };
    // Stored atomically because drm_create may read it from a thread other than the test thread.
    keeper_ = session::CServerKeeper::Connect(params, ui, env);
    return keeper_;
  }

  uint16_t port_;
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  InstantClock clock_;
  std::atomic<session::CServerKeeper*> keeper_{nullptr};
};

// A loopback port where nothing listens: every connection is refused.
uint16_t ClosedPort() {
  // Binds port 0 to learn a free port and closes the socket right away, so nothing listens there
  // and connections are refused.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Looks at the modal dialog of that name once it runs, then cancels it.
class ModalInspector : public wxEvtHandler {
 public:
  // A 20 ms timer looks for a shown top-level window with that name and ignores it until it is
  // modal. ShowModal runs a nested event loop, so the timer fires inside it. The timer stops
  // before inspecting, so each inspector acts at most once. It has to be created before the action
  // that opens the dialog and must outlive it.
  ModalInspector(const wxString& name, std::function<void(wxDialog&)> inspect)
      : name_(name), inspect_(std::move(inspect)), timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      auto* dialog = wxDynamicCast(guitest::FindShownTopLevel(name_), wxDialog);
      if (dialog == nullptr || !dialog->IsModal()) return;
      timer_.Stop();
      ++seen_;
      inspect_(*dialog);
      // Cancel ends the modal loop, so the action under test goes on as if the user had cancelled.
      dialog->EndModal(wxID_CANCEL);
    });
    timer_.Start(20);
  }
  ~ModalInspector() override { timer_.Stop(); }
  int seen() const { return seen_; }

 private:
  wxString name_;
  std::function<void(wxDialog&)> inspect_;
  wxTimer timer_;
  int seen_ = 0;
};

// The restore question's title, which Boxes keys its Yes answer by.
const wxString kRestoreTitle = "Restore to default Setting";
const wxString kRestoreQuestion =
    "Your device will be restored to default settings and the settings you made will be lost. Click on the "
    "\"Yes\" button to proceed.";
// A device that refuses every connection keeps the connect probing until its
// two minutes have run out.
const wxString kConnectTimeout = "Connecting to the device timeout.\nDo you want to try again?";

// Every action against a port that refuses connections must show the connect timeout question, and
// for restore the restore question first. One connect is attempted and the list is left untouched.
TEST_F(MainDialog, AKeeperThatCannotConnectEndsTheActionWithoutASearch) {
  struct Case {
    const char* action;
    std::function<void(CZN4DlgMain&)> run;
    std::vector<wxString> messages;
  };
  const Case cases[] = {
      {"Manual Setup", [](CZN4DlgMain& d) { d.ManualSetup(false); }, {kConnectTimeout}},
      {"Smart Setup", [](CZN4DlgMain& d) { d.ManualSetup(true); }, {kConnectTimeout}},
      {"Access Information", [](CZN4DlgMain& d) { d.AccessInformation(); }, {kConnectTimeout}},
      {"Firmware Upgrade", [](CZN4DlgMain& d) { d.FirmwareUpgrade(); }, {kConnectTimeout}},
      {"Restore Default", [](CZN4DlgMain& d) { d.RestoreDefault(); }, {kRestoreQuestion, kConnectTimeout}},
  };
  // Flag bit 0 set with 2 placed at bit 16, and port 8080; the dialog's connect request is
  // expected to carry type_byte 2 and that port.
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1 | (2u << 16), 8080));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Select({0});
    const std::vector<bool> before = Buttons();
    // A fresh connector hook per case, removed when the case's scope ends.
    LoopbackKeepers keepers(ClosedPort());
    Boxes boxes;
    boxes.answers[kRestoreTitle] = wxYES;  // and No to "Connect timeout"
    c.run(*dialog_);
    Settle();
    // The connect procedure told the user; nothing else is shown.
    EXPECT_EQ(boxes.Messages(), c.messages);
    // The timeout question is answered No, which ends the retries; that is why exactly one connect
    // is expected.
    EXPECT_EQ(boxes.shown.back().title, "Connect timeout");
    ASSERT_EQ(keepers.asked.size(), 1u);
    EXPECT_EQ(keepers.asked[0].address, "192.168.0.20");
    EXPECT_EQ(keepers.asked[0].http_port, 8080u);
    // The dialog supplies the user name; the connector replaces only the password.
    EXPECT_EQ(keepers.asked[0].user, "root");
    EXPECT_EQ(keepers.asked[0].type_byte, 2);
    EXPECT_EQ(keepers.asked_macs[0], (std::array<uint8_t, 6>{0x00, 0x02, 0xD1, 0x11, 0x22, 0x01}));
    // No search followed: the device is still listed and selected.
    EXPECT_EQ(App().Registry().Snapshot().size(), 1u);
    EXPECT_EQ(Column(1), std::vector<wxString>{"192.168.0.20"});
    EXPECT_EQ(Buttons(), before);
  }
}

// Each action must connect to the selected row's device and open its window. Setup then searches
// again, emptying the list, while access information leaves both rows in place.
TEST_F(MainDialog, ActionsOpenTheirWindowForTheSelectedDeviceAndSearchAfterChanges) {
  struct Case {
    const char* action;
    std::function<void(CZN4DlgMain&)> run;
    const char* window;
    bool searches_after;
  };
  const Case cases[] = {
      {"Manual Setup", [](CZN4DlgMain& d) { d.ManualSetup(false); }, "dlgSetup", true},
      {"Smart Setup", [](CZN4DlgMain& d) { d.ManualSetup(true); }, "dlgSetup", true},
      {"Access Information", [](CZN4DlgMain& d) { d.AccessInformation(); }, "dlgAccessInfo", false},
  };
  App().SetShowAllModels(true);  // the search after it without its 5-second window
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    LoopbackDevice device;
    LoopbackKeepers keepers(device.port());
    Boxes boxes;
    // Registry and list are both cleared because the previous case's search may have left them in
    // a different state.
    App().Registry().Clear();
    dialog_->List()->DeleteAllItems();
    Add(Device("01", "192.168.0.20", "XQ-1234"));
    Add(Device("02", "192.168.0.21", "XQ-1234", "", 1, 8080));
    Select({1});
    // Closes the window with Cancel as soon as it runs modally, and does nothing else with it.
    ModalInspector inspector(c.window, [](wxDialog&) {});
    c.run(*dialog_);
    Settle();
    EXPECT_EQ(inspector.seen(), 1);
    // On failure this prints the first unexpected box's text.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().message;
    ASSERT_EQ(keepers.asked.size(), 1u);
    EXPECT_EQ(keepers.asked[0].address, "192.168.0.21");
    EXPECT_EQ(keepers.asked[0].http_port, 8080u);
    EXPECT_EQ(dialog_->List()->GetItemCount(), c.searches_after ? 0u : 2u);
  }
  App().SetShowAllModels(false);
}

// The connect waits in a window of its own while the device keeps it
// waiting; Cancel ends the wait at once, and the connect, once it goes on,
// asks nothing more and hands no keeper to anybody.
TEST_F(MainDialog, CancelEndsTheConnectingWaitAtOnce) {
  // The connector blocks on the gate after announcing its busy text. The timer finds the
  // connecting window, records what it shows and clicks Cancel while the connect is still blocked.
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1, 8080));
  Select({0});
  testing_support::Gate release;
  std::atomic<bool> connect_over{false};
  // Starts true so the test fails unless the connect really asked and got No.
  std::atomic<bool> asked_after_cancel{true};
  CZN4DlgMain::SetKeeperConnector(
      [&](const session::ConnectParams&, session::Interaction& ui) -> session::CServerKeeper* {
        ui.BeginBusy("Trying to connect to the device...");
        release.Wait();
        asked_after_cancel = ui.AskYesNo("Connecting to the device timeout.\nDo you want to try again?",
                                         "Connect timeout", session::Icon::kQuestion, true);
        connect_over = true;
        return nullptr;
      });
  Boxes boxes;
  wxString title, doing;
  bool pulsing = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto* wait = wxDynamicCast(guitest::FindShownTopLevel("dlgConnecting"), wxDialog);
    if (wait == nullptr || !wait->IsModal()) return;
    timer.Stop();
    title = wait->GetTitle();
    doing = wait->FindWindow("m_staticTextConnecting")->GetLabel();
    pulsing = wait->FindWindow("m_gaugeConnecting") != nullptr;
    EXPECT_TRUE(guitest::SaveScreenshot(wait, "main_connecting"));
    guitest::Click(wait->FindWindow("m_btnCancel"));
  });
  timer.Start(20);
  // Returns once Cancel is pressed; connect_over still false proves the wait ended before the
  // connector finished.
  dialog_->AccessInformation();
  EXPECT_FALSE(connect_over.load()) << "the wait ended before the connect";
  EXPECT_EQ(title, "Connecting to the device 00-02-D1-11-22-01");
  EXPECT_EQ(doing, "Trying to connect to the device...");
  EXPECT_TRUE(pulsing);
  EXPECT_EQ(guitest::FindShownTopLevel("dlgAccessInfo"), nullptr);

  // Lets the connector go on, then waits up to 500 turns of 10 ms for it to finish.
  release.Open();
  for (int i = 0; i < 500 && !connect_over.load(); ++i) {
    Settle();
    wxMilliSleep(10);
  }
  Settle();
  ASSERT_TRUE(connect_over.load());
  // The question asked after the cancel came back No and showed no box.
  EXPECT_FALSE(asked_after_cancel.load());
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().title;
  EXPECT_EQ(guitest::FindShownTopLevel("dlgConnecting"), nullptr);
  // Reset by hand here, as no RAII helper owns this hook.
  CZN4DlgMain::SetKeeperConnector({});
}

TEST_F(MainDialog, RestoreAnsweredNoLeavesTheDeviceAlone) {
  LoopbackDevice device;
  LoopbackKeepers keepers(device.port());
  // No entry in answers, so the restore question is answered No.
  Boxes boxes;  // No to every question
  Add(Device("01", "192.168.0.20", "XQ-1234"));
  Select({0});
  dialog_->RestoreDefault();
  Settle();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, kRestoreQuestion);
  EXPECT_EQ(boxes.shown[0].title, kRestoreTitle);
  EXPECT_NE(boxes.shown[0].style & wxYES_NO, 0);
  // Answering No stops everything: no connect, no HTTP request, and no search.
  EXPECT_TRUE(keepers.asked.empty());
  EXPECT_EQ(device.Requests(), std::vector<std::string>{});
  EXPECT_EQ(Column(1), std::vector<wxString>{"192.168.0.20"});  // no search either
}

// The outcome box follows what the device did. A refused restore fails. A device that is never
// found again after restarting fails. One that reappears, because comes_back is set, succeeds. A
// new search runs in every case.
TEST_F(MainDialog, RestoreReportsWhatTheDeviceDidAndSearchesAgain) {
  struct Case {
    const char* name;
    bool refuses, comes_back;
    const char* outcome;
  };
  const Case cases[] = {
      {"refused", true, true, "Restore to default setting failed!"},
      {"never back", false, false, "Restore to default setting failed!"},
      {"back again", false, true, "Restore to default setting succeeded!"},
  };
  App().SetShowAllModels(true);  // the search after it without its 5-second window
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackDevice device;
    if (c.refuses) device.RefuseRestore();
    LoopbackKeepers keepers(device.port());
    keepers.comes_back = c.comes_back;
    Boxes boxes;
    boxes.answers[kRestoreTitle] = wxYES;
    // The previous case's search emptied the registry, so the device is added again each time.
    Add(Device("01", "192.168.0.20", "XQ-1234"));
    ASSERT_EQ(dialog_->List()->GetItemCount(), 1u);
    Select({0});
    dialog_->RestoreDefault();
    Settle();
    // Exactly one restore request is expected, however it ended.
    EXPECT_EQ(device.Count("/cgi-bin/admin/setparam.cgi?system_restore=1"), 1);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].message, c.outcome);
    EXPECT_EQ(boxes.shown[1].title, kRestoreTitle);
    // The outcome is a plain message with no Yes/No buttons.
    EXPECT_EQ(boxes.shown[1].style & wxYES_NO, 0);
    // A new search followed, whatever the outcome.
    EXPECT_EQ(dialog_->List()->GetItemCount(), 0u);
    EXPECT_TRUE(App().Registry().Snapshot().empty());
  }
  App().SetShowAllModels(false);
}

// Upgrade is refused with an information box when the selected models differ or more than 16
// devices are selected. Otherwise the upgrade dialog opens with one page per device and a search
// follows.
TEST_F(MainDialog, UpgradeTakesUpToSixteenDevicesOfOneShownModel) {
  struct Case {
    int devices;
    bool mixed;
    const char* refusal;  // nullptr: the upgrade dialog opens
  };
  const Case cases[] = {
      {2, true, "To upgrade firmware for multiple devices, please select the devices with the same model name."},
      {16, false, nullptr},
      {17, false, "At most 16 devices can be upgraded simutaneously."},
  };
  App().SetShowAllModels(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    LoopbackDevice device;
    LoopbackKeepers keepers(device.port());
    Boxes boxes;
    App().Registry().Clear();
    dialog_->List()->DeleteAllItems();
    std::vector<wxString> addresses;
    for (int i = 0; i < c.devices; ++i) {
      addresses.push_back(wxString::Format("192.168.0.%d", 100 + i));
      // Different names, one shown model; or two models.
      const char* model = c.mixed ? (i == 0 ? "XQ-1234" : "ORNX-1") : (i % 2 ? "XQ-1234-A" : "XQ-1234-B");
      // The MAC's last byte is i+1 in hex: the 16th device is "10", so byte 0x10. The Format
      // temporaries live until the call ends, and Device copies the text.
      Add(Device(wxString::Format("%02x", i + 1).c_str(), addresses.back().c_str(), model));
    }
    std::vector<long> all(c.devices);
    for (long row = 0; row < c.devices; ++row) all[row] = row;
    Select(all);
    // With several rows, only refresh and upgrade are enabled, even for 17 rows or mixed models;
    // the refusal comes only when the upgrade runs.
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true, false, true, false}));

    std::vector<wxString> pages;
    // Collects the notebook's page titles while the upgrade dialog is modal, then the inspector
    // cancels it.
    ModalInspector inspector("dlgUpgrade", [&](wxDialog& upgrade) {
      auto* book = XRCCTRL(upgrade, "m_nbUpdateDeviceList", wxNotebook);
      for (size_t i = 0; book != nullptr && i < book->GetPageCount(); ++i) pages.push_back(book->GetPageText(i));
      if (c.devices == 16) {
        EXPECT_TRUE(guitest::SaveScreenshot(&upgrade, "dlgUpgrade_sixteen"));
      }
    });
    dialog_->FirmwareUpgrade();
    Settle();
    // A refusal shows one information box, opens no dialog, makes no connect and leaves every row
    // listed.
    if (c.refusal != nullptr) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].message, c.refusal);
      EXPECT_EQ(boxes.shown[0].title, "Upgrade Firmware");
      EXPECT_NE(boxes.shown[0].style & wxICON_INFORMATION, 0);
      EXPECT_EQ(inspector.seen(), 0);
      EXPECT_TRUE(keepers.asked.empty());
      EXPECT_EQ(dialog_->List()->GetItemCount(), static_cast<unsigned>(c.devices));
    } else {
      EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().message;
      EXPECT_EQ(inspector.seen(), 1);
      ASSERT_EQ(keepers.asked.size(), 1u);
      EXPECT_EQ(keepers.asked[0].address, "192.168.0.100");  // the first row's
      EXPECT_EQ(pages, addresses);  // every device, in row order
      EXPECT_EQ(dialog_->List()->GetItemCount(), 0u);  // searched again
    }
  }
  App().SetShowAllModels(false);
}

TEST(NetworkKeeper, SummarisesTheAdapterTableItIsGiven) {
  // The tests' application holds the table it was given, not the machine's.
  const AdapterTable& table = App().NetworkKeeper()->Table();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_STREQ(table[0].name, "eth0");
  ASSERT_EQ(table[0].addresses.size(), 1u);
  EXPECT_STREQ(table[0].addresses[0].address_text, "192.168.0.10");

  struct Case {
    int32_t kind;
    const char* address;
    int32_t pppoe, is_public;
  };
  const Case cases[] = {
      {ADAPTER_KIND_ETHERNET, "192.168.0.10", 0, 0},
      {ADAPTER_KIND_ETHERNET, "203.0.113.7", 0, 1},
      {ADAPTER_KIND_PPP, "198.51.100.9", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Each keeper reads the test table, then replaces the first adapter's kind and address and
    // marks it public unless the address is private. PPPoEFlag is expected to be 1 only for the
    // PPP kind, and PublicFlag to follow is_public.
    CNetworkKeeper keeper(nullptr, [&](AdapterTable& t) {
      guitest::ReadTestAdapterTable(t);
      t[0].kind = c.kind;
      // inet_addr returns the address in network byte order; FormatIpv4 then writes its text into
      // the entry.
      t[0].addresses[0].address = inet_addr(c.address);
      FormatIpv4(t[0].addresses[0].address, t[0].addresses[0].address_text);
      t[0].addresses[0].is_public = NetenvDetector_IsPrivateIP(c.address) ? 0 : 1;
      return 0;
    });
    EXPECT_EQ(keeper.Table().size(), 1u);
    EXPECT_EQ(keeper.PPPoEFlag(), c.pppoe);
    EXPECT_EQ(keeper.PublicFlag(), c.is_public);
  }
}

TEST_F(MainDialog, DoubleClickOpensTheDevicePageWithItsPort) {
  std::vector<wxString> opened;
  // Records each URL instead of opening it; returning true reports that the launch worked.
  CZN4DlgMain::SetBrowserLauncher([&](const wxString& url) {
    opened.push_back(url);
    return true;
  });
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1, 8080));
  // Port 80 by default; this row is never activated here.
  Add(Device("02", "192.168.0.21", "XQ-1234"));
  // A double click (or Enter) activates the row under it.
  auto activate = [&](long row) {
    wxDataViewListCtrl* list = dialog_->List();
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, list, list->RowToItem(row));
    list->GetEventHandler()->ProcessEvent(activated);
  };
  // Activating with two rows selected opens nothing; with one row selected, the URL carries that
  // device's port 8080.
  Select({0, 1});
  activate(0);  // two rows: nothing
  Select({0});
  activate(0);
  // Puts back a launcher that opens the default browser.
  CZN4DlgMain::SetBrowserLauncher([](const wxString& url) { return wxLaunchDefaultBrowser(url); });
  EXPECT_EQ(opened, (std::vector<wxString>{"http://192.168.0.20:8080"}));
}

// Other makers' cameras come from the ONVIF search: listed with their maker
// (the maker's own with its name), the maker's own protocol keeps an address
// both answer at, and a search the list was cleared after is stale.
TEST_F(MainDialog, OnvifCamerasAreListedWithTheirMakersBesideNativeDevices) {
  using devaccess::onvif::DiscoveredDevice;
  // Builds a discovered camera with an endpoint made from its address, and the maker in name and
  // model in hardware.
  auto camera = [](const char* ip, const char* maker, const char* model, uint16_t port = 80) {
    DiscoveredDevice d;
    d.endpoint = std::string("urn:uuid:camera-") + ip;
    d.address = ip;
    d.port = port;
    d.name = maker;
    d.hardware = model;
    return d;
  };
  // The search id travels in ExtraLong and the devices in the client data. The event is queued on
  // the application, so only Settle delivers it.
  auto answer = [](uint64_t search, std::vector<DiscoveredDevice> devices) {
    auto* event = new wxCommandEvent(EVT_ONVIF_FOUND);
    event->SetExtraLong(static_cast<long>(search));
    event->SetClientData(new std::vector<DiscoveredDevice>(std::move(devices)));
    wxQueueEvent(&App(), event);
    Settle();
  };
  // Row of an address in the current order; the row count when the address is not listed.
  auto row_of = [&](const char* ip) {
    const std::vector<wxString> addresses = Column(1);
    return static_cast<long>(std::find(addresses.begin(), addresses.end(), ip) - addresses.begin());
  };
  std::vector<wxString> opened;
  CZN4DlgMain::SetBrowserLauncher([&](const wxString& url) {
    opened.push_back(url);
    return true;
  });
  App().ClearOnvifDevices();
  // Results are accepted only for the id this call returns; search + 1 below is ignored.
  const uint64_t search = App().NetworkKeeper()->OnvifSearch();
  Add(Device("01", "192.168.0.20", "XQ-1"));
  answer(search, {camera("192.168.0.30", "Lumenza", "LZ-100"), camera("192.168.0.31", "Brightlane", "BL-7", 8080),
                  camera("192.168.0.20", "ORNX", "XQ-1")});
  answer(search, {camera("192.168.0.30", "Lumenza", "LZ-100")});  // heard again
  answer(search + 1, {camera("192.168.0.40", "Stale", "ST-1")});
  // The camera heard twice is listed once, and the stale result adds no row.
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.20", "192.168.0.30", "192.168.0.31"}));
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-01", "", ""}));
  EXPECT_EQ(Column(2), (std::vector<wxString>{"XQ", "LZ-100", "BL-7"}));
  EXPECT_EQ(Column(3), (std::vector<wxString>{"ORNX", "Lumenza", "Brightlane"}));
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_onvif"));
  for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << problem;

  // Sorted by maker, each row keeps what it is: a camera's page at its port;
  // every action takes it.
  ClickHeader(3);
  ClickHeader(3);
  EXPECT_EQ(Column(3), (std::vector<wxString>{"Brightlane", "Lumenza", "ORNX"}));
  Select({row_of("192.168.0.31")});
  // A camera row alone enables all six actions, as a native row with flag bit 0 set would.
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, true, true, true}));
  App().SetNetworkType(NETWORK_UNCONNECTED);
  // Selected again so the buttons are worked out under the new network type.
  Select({row_of("192.168.0.31")});
  EXPECT_FALSE(Buttons()[0]) << "no Smart Setup without a network";
  App().SetNetworkType(4);
  wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, dialog_->List(),
                            dialog_->List()->RowToItem(row_of("192.168.0.31")));
  dialog_->List()->GetEventHandler()->ProcessEvent(activated);
  // A camera's page opens at its own port, 8080 here.
  EXPECT_EQ(opened, (std::vector<wxString>{"http://192.168.0.31:8080"}));
  // A camera is not a native record, so SelectedRecords stays empty with it selected.
  EXPECT_TRUE(dialog_->SelectedRecords().empty());
  Select({row_of("192.168.0.20"), row_of("192.168.0.30")});
  EXPECT_FALSE(Buttons()[4]) << "no upgrade across the two kinds";

  // The maker's own device answering at a camera's address takes its row.
  Add(Device("02", "192.168.0.30", "XQ-2"));
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.31", "192.168.0.20", "192.168.0.30"}));
  // The native device that now answers at a camera's address takes that row and shows the native
  // maker.
  EXPECT_EQ(Column(3), (std::vector<wxString>{"Brightlane", "ORNX", "ORNX"}));
  CZN4DlgMain::SetBrowserLauncher([](const wxString& url) { return wxLaunchDefaultBrowser(url); });
  // Launcher and camera list are put back for the next tests.
  App().ClearOnvifDevices();
}

// Toggling twice must show and then hide the advanced panel; while it is shown, no control may be
// clipped.
TEST_F(MainDialog, MoreOptionsShowsAndHidesTheAdvancedPanel) {
  auto* panel = XRCCTRL(*dialog_, "m_panelAdvanceOption", wxPanel);
  EXPECT_FALSE(panel->IsShown());
  dialog_->ToggleMoreOptions();
  Settle();
  EXPECT_TRUE(panel->IsShown());
  EXPECT_TRUE(dialog_->AdvancedShown());
  for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_advanced"));
  dialog_->ToggleMoreOptions();
  Settle();
  EXPECT_FALSE(panel->IsShown());
}

TEST_F(MainDialog, ShiftF12FromTheListReachesTheDialogThroughTheApplication) {
  // The list does not use the key; the application hands it to the dialog.
  // The window inside the list control that has the focus and the keys.
  wxWindow* list_window = dialog_->List()->GetChildren().empty() ? static_cast<wxWindow*>(dialog_->List())
                                                                  : dialog_->List()->GetChildren().front();
  // Shift+F12 reaches the list's inner window as a character event. Because the application knows
  // the main dialog through SetMainDialog, it hands the key on, and the dialog toggles show-all.
  const bool before = App().ShowAllModels();
  wxKeyEvent key(wxEVT_CHAR);
  key.m_keyCode = WXK_F12;
  key.SetShiftDown(true);
  key.SetEventObject(list_window);
  key.SetId(list_window->GetId());
  App().SetMainDialog(dialog_);
  list_window->GetEventHandler()->ProcessEvent(key);
  Settle();
  EXPECT_EQ(App().ShowAllModels(), !before);

  // Shown-all: F5 refreshes without the progress window and empties the list.
  Add(Device("01", "192.168.0.20", "XQ-1234"));
  ASSERT_EQ(dialog_->List()->GetItemCount(), 1u);
  // With show-all now on, F5 searches again without the progress window, and the search empties
  // the list.
  wxKeyEvent f5(wxEVT_CHAR);
  f5.m_keyCode = WXK_F5;
  f5.SetEventObject(list_window);
  list_window->GetEventHandler()->ProcessEvent(f5);
  Settle();
  EXPECT_EQ(dialog_->List()->GetItemCount(), 0u);
  // Both the main dialog link and show-all are put back.
  App().SetMainDialog(nullptr);
  App().SetShowAllModels(before);
}

TEST_F(MainDialog, AKeyOfAnotherDialogIsNotHandedOnToTheMainDialog) {
  // Enter on the network type dialog's Next ends that dialog before the main
  // dialog runs its queue: a copy of the key would name a window that is gone.
  auto* other = new wxDialog(nullptr, wxID_ANY, "other");
  auto* next = new wxButton(other, wxID_OK, "Next");
  int reached = 0;
  auto count = [&reached](wxKeyEvent& event) {
    ++reached;
    event.Skip();
  };
  // Counts every character and key-up event that reaches the main dialog; Skip lets normal
  // handling go on.
  dialog_->Bind(wxEVT_CHAR, count);
  dialog_->Bind(wxEVT_KEY_UP, count);
  App().SetMainDialog(dialog_);
  for (const wxEventType type : {wxEVT_CHAR, wxEVT_KEY_UP}) {
    wxKeyEvent key(type);
    key.m_keyCode = WXK_RETURN;
    key.SetEventObject(next);
    next->GetEventHandler()->ProcessEvent(key);
  }
  // Flushes anything queued, so a forwarded copy of the key would already have been counted.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(reached, 0);
  dialog_->Unbind(wxEVT_CHAR, count);
  dialog_->Unbind(wxEVT_KEY_UP, count);
  App().SetMainDialog(nullptr);
  other->Destroy();
  Settle();
}


// The tests' PC is eth0 with 192.168.0.10/24 (guitest::ReadTestAdapterTable).
TEST_F(MainDialog, StateColumnMarksAddressConflictsAndDevicesOutsideThePcsSubnets) {
  struct Case {
    const char* what;
    std::vector<FoundDevice> devices;
    std::vector<wxString> states;     // column 4, row by row
    std::vector<const char*> tips;  // a part of each row's tool tip; "" for none
  };
  const wxString kConflict = "Address conflict", kOther = "Other subnet";
  const Case cases[] = {
      {"two MACs answer for one address",
       {Device("01", "192.168.0.20", "XQ-1"), Device("02", "192.168.0.20", "XQ-2"), Device("03", "192.168.0.21", "XQ-3")},
       {kConflict, kConflict, ""},
       {"Two devices answer with the address 192.168.0.20", "Two devices answer with the address 192.168.0.20", ""}},
      {"a device on the PC's own address",
       {Device("01", "192.168.0.10", "XQ-1"), Device("02", "192.168.0.11", "XQ-2")},
       {kConflict, ""},
       {"answers with 192.168.0.10, an address of this PC", ""}},
      {"outside every subnet of the PC",
       {Device("01", "10.1.2.3", "XQ-1"), Device("02", "192.168.1.20", "XQ-2")},
       {kOther, kOther},
       {"outside the subnets of the adapter it answered on; the wizard reaches it through a temporary address",
        "give it an address in this PC's subnet"}},
      {"link-local: reached through the wizard's aliases",
       {Device("01", "169.254.10.20", "XQ-1")}, {""}, {""}},
      {"healthy: inside the PC's subnet",
       {Device("01", "192.168.0.1", "XQ-1"), Device("02", "192.168.0.254", "XQ-2")}, {"", ""}, {"", ""}},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App().Registry().Clear();
    dialog_->List()->DeleteAllItems();
    // Each device goes through Add, so the list settles after every device.
    for (const FoundDevice& d : c.devices) Add(d);
    ASSERT_EQ(dialog_->List()->GetItemCount(), c.devices.size());
    EXPECT_EQ(Column(4), c.states);
    for (long row = 0; row < static_cast<long>(c.devices.size()); ++row) {
      const wxString tip = dialog_->RowTip(row);
      // An empty fragment means the tip must be empty; otherwise it only has to contain the
      // fragment.
      if (*c.tips[row] == '\0') {
        EXPECT_TRUE(tip.empty()) << row << ": " << tip;
      } else {
        EXPECT_NE(tip.Find(wxString::FromUTF8(c.tips[row])), wxNOT_FOUND) << row << ": " << tip;
      }
    }
    // Screenshots are numbered 1 to 5, one per case.
    EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_states_" + std::to_string(++shot)));
  }
}

TEST(DeviceStates, ADeviceIsInsideOnlyTheSubnetsOfTheAdapterItAnsweredOn) {
  // Builds an adapter with one address and mask, both in network byte order from inet_addr.
  auto adapter = [](unsigned index, const char* address, const char* mask) {
    AdapterRecord a;
    a.index = index;
    IPAddrEntry e;
    e.address = inet_addr(address);
    e.mask = inet_addr(mask);
    a.addresses.push_back(e);
    return a;
  };
  const AdapterTable pc = {adapter(2, "192.168.0.10", "255.255.255.0"), adapter(3, "10.20.0.10", "255.255.0.0")};
  struct Case {
    const char* address;
    unsigned arrival;
    DeviceState state;
  };
  const Case cases[] = {
      {"192.168.0.99", 3, DeviceState::kOtherSubnet},  // a factory address behind the other adapter
      {"192.168.0.99", 2, DeviceState::kOk},
      {"10.20.1.1", 3, DeviceState::kOk},
      {"10.20.1.1", 0, DeviceState::kOk},              // adapter unknown: any subnet of the PC
      {"10.20.1.1", 9, DeviceState::kOk},              // nor listed
      {"172.16.0.5", 9, DeviceState::kOtherSubnet},
  };
  for (const Case& c : cases) {
    // One entry: MAC text, address, and the index of the adapter it arrived on.
    const auto states = DeviceStates({{"00-02-D1-11-22-01", c.address, c.arrival}}, pc);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], c.state) << c.address << " on " << c.arrival;
  }
}

TEST_F(MainDialog, StatesFollowAddressChangesAndTravelWithTheirRowsWhenSorted) {
  CDeviceListCtrl* list = dialog_->List();
  // Five columns, State being the fifth, column 4.
  ASSERT_EQ(list->GetColumnCount(), 5u);
  std::vector<wxString> titles;
  for (unsigned c = 0; c < list->GetColumnCount(); ++c) titles.push_back(list->GetColumn(c)->GetTitle());
  EXPECT_EQ(titles, (std::vector<wxString>{"MAC", "IP Address", "Model", "Maker", "State"}));

  Add(Device("01", "10.1.2.3", "XQ-1"));
  Add(Device("02", "192.168.0.20", "ORNX-2"));
  Add(Device("03", "192.168.0.21", "7PAB-3"));
  EXPECT_EQ(Column(4), (std::vector<wxString>{"Other subnet", "", ""}));
  Add(Device("01", "192.168.0.21", "XQ-1"));  // moves onto 03's address
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.21", "192.168.0.20", "192.168.0.21"}));
  // Both rows sharing the address are marked; the third has none.
  EXPECT_EQ(Column(4), (std::vector<wxString>{"Address conflict", "", "Address conflict"}));

  // Every column sorts as before; the marks and tips stay with their rows.
  for (int column : {1, 2, 0, 4}) {
    SCOPED_TRACE(column);
    ClickHeader(column);
    EXPECT_EQ(ArrowColumn(), column);
    for (long row = 0; row < static_cast<long>(list->GetItemCount()); ++row) {
      const bool shared = list->GetItemText(row, 1) == "192.168.0.21";
      EXPECT_EQ(list->GetItemText(row, 4), shared ? "Address conflict" : "") << row;
      EXPECT_EQ(dialog_->RowTip(row).empty(), !shared) << row;
    }
  }
  // Descending first: the marked rows after the unmarked one.
  EXPECT_EQ(Column(4), (std::vector<wxString>{"Address conflict", "Address conflict", ""}));
  EXPECT_EQ(Column(1)[2], "192.168.0.20");
  // The selection still finds its record by the row's address.
  Select({2});
  ASSERT_EQ(dialog_->SelectedRecords().size(), 1u);
  EXPECT_STREQ(dialog_->SelectedRecords()[0].ip, "192.168.0.20");

  // Moving device 03 to a free address removes both marks and both tips.
  Add(Device("03", "192.168.0.22", "7PAB-3"));  // the conflict ends
  EXPECT_EQ(Column(4), (std::vector<wxString>{"", "", ""}));
  for (long row = 0; row < 3; ++row) EXPECT_TRUE(dialog_->RowTip(row).empty()) << row;
}

#ifdef __WXGTK__
// GTK asks the list's tree view for a tool tip where the pointer rests:
// a marked row answers, an unmarked one leaves the list's own tool tip.
TEST_F(MainDialog, TheTreeViewAnswersToolTipQueriesOnlyOverMarkedRows) {
  // Row 0 lies outside the PC's subnet and is marked; row 1 is inside it and unmarked.
  Add(Device("01", "10.1.2.3", "XQ-1"));
  Add(Device("02", "192.168.0.20", "XQ-2"));
  Settle();
  // Creates a tooltip object to pass to the signal and frees it after the loop.
  GtkTreeView* tree = GTK_TREE_VIEW(dialog_->List()->GtkGetTreeView());
  GtkTooltip* tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell{};
    // Takes the middle of each row's cell in column 1. The cell area is in bin window coordinates,
    // but query-tooltip expects widget coordinates, hence the conversion.
    gtk_tree_view_get_cell_area(tree, path, gtk_tree_view_get_column(tree, 1), &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + cell.width / 2, cell.y + cell.height / 2, &x,
                                                      &y);
    gboolean answered = FALSE;
    // The FALSE argument marks the query as coming from the pointer, not the keyboard; the
    // handler's return value lands in answered.
    g_signal_emit_by_name(tree, "query-tooltip", x, y, FALSE, tooltip, &answered);
    EXPECT_EQ(answered != FALSE, row == 0);
  }
  g_object_unref(tooltip);
}
#endif

// The report a doctor run might give on the tests' PC, findings out of order.
doctor::Report SampleReport() {
  // The information finding comes before the problem on purpose: the doctor dialog is expected to
  // list the problem first.
  doctor::Report report;
  doctor::LinkState eth0;
  eth0.name = "eth0";
  eth0.index = 2;
  eth0.up = eth0.carrier = true;
  eth0.addresses = {{inet_addr("192.168.0.10"), 24}};
  report.adapters = {eth0};
  report.findings = {
      {"adapter-ok", doctor::Severity::kInfo, "eth0", "eth0 is up with a link.", ""},
      {"device-outside-subnets", doctor::Severity::kProblem, "00-02-D1-11-22-01",
       "00-02-D1-11-22-01 (10.1.2.3) is outside every subnet of the PC.", "Give the PC an address in 10.1.2.0/24."},
  };
  return report;
}

// Sends the link's own URL in a hyperlink event and processes it at once. A failed ASSERT here
// only returns from this function.
void PressLink(wxWindow* dialog) {
  auto* link = XRCCTRL(*dialog, "m_linkNotListed", wxHyperlinkCtrl);
  ASSERT_NE(link, nullptr);
  wxHyperlinkEvent press(link, link->GetId(), link->GetURL());
  link->GetEventHandler()->ProcessEvent(press);
}

// The texts of the shown progress window, none when there is none.
std::vector<wxString> ShownProgressTexts() {
  // Collects the static text labels of every shown generic progress dialog; with none shown the
  // vector stays empty.
  std::vector<wxString> texts;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* progress = wxDynamicCast(w, wxGenericProgressDialog); progress != nullptr && progress->IsShown())
      for (wxWindow* child : progress->GetChildren())
        if (auto* text = wxDynamicCast(child, wxStaticText)) texts.push_back(text->GetLabel());
  return texts;
}

// Clears the doctor runner hook when the scope ends, even when an ASSERT leaves the test early.
struct RunnerRestore {
  ~RunnerRestore() { CZN4DlgMain::SetDoctorRunner({}); }
};

// The link sits under the list, aligned with its left edge. Pressing it runs the doctor on a
// worker thread while a progress window waits, then shows the findings ordered problem first.
TEST_F(MainDialog, NotListedLinkRunsTheDoctorOnAWorkerBehindAProgressWindowThenShowsTheFindings) {
  auto* link = XRCCTRL(*dialog_, "m_linkNotListed", wxHyperlinkCtrl);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetLabel(), "Device not listed?");
  EXPECT_FALSE(link->GetToolTipText().empty());
  const gui::AccessibleText text = gui::AccessibleTextOf(link);
  EXPECT_EQ(text.name, "Device not listed?");
  EXPECT_EQ(text.description, "m_linkNotListed");
  // Under the list, in the list's column.
  const wxRect list = dialog_->List()->GetScreenRect(), at = link->GetScreenRect();
  EXPECT_GE(at.GetTop(), list.GetBottom());
  EXPECT_EQ(at.GetLeft(), list.GetLeft());

  RunnerRestore restore;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> on_worker{false};
  std::mutex mutex;
  doctor::DoctorOptions asked;
  std::vector<wxString> progress_texts;
  std::atomic<bool> looked{false};
  // Notes whether it runs off the UI thread and copies the options under the lock. It then queues
  // a call to read the progress window and waits up to 500 turns of 10 ms for it. The call can run
  // only if the UI thread keeps serving queued calls while the doctor works.
  CZN4DlgMain::SetDoctorRunner([&](const doctor::DoctorOptions& options) {
    on_worker = std::this_thread::get_id() != ui;
    {
      std::lock_guard lock(mutex);
      asked = options;
    }
    // The UI thread, still serving queued calls, looks at what it shows.
    wxTheApp->CallAfter([&] {
      progress_texts = ShownProgressTexts();
      looked = true;
    });
    for (int i = 0; i < 500 && !looked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return SampleReport();
  });
  std::vector<std::vector<wxString>> rows;
  // Reads the severity, text and advice of every findings row while the dialog is modal.
  ModalInspector inspector("dlgDoctor", [&](wxDialog& shown) {
    EXPECT_EQ(shown.GetTitle(), "Why is my device not listed?");
    auto* findings = wxDynamicCast(shown.FindWindow("m_listFindings"), wxDataViewListCtrl);
    ASSERT_NE(findings, nullptr);
    for (int row = 0; row < findings->GetItemCount(); ++row)
      rows.push_back({findings->GetTextValue(row, 0), findings->GetTextValue(row, 1), findings->GetTextValue(row, 2)});
  });
  PressLink(dialog_);
  Settle();
  EXPECT_EQ(inspector.seen(), 1);
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(looked);
  EXPECT_NE(std::find(progress_texts.begin(), progress_texts.end(), "Checking the network, please wait a moment."),
            progress_texts.end());
  // The tests' keeper added no aliases: the doctor must not count on any.
  EXPECT_EQ(asked.aliases, doctor::AliasPolicy::kNone);
  // The doctor must be given some time to wait and no single device to look for.
  EXPECT_GT(asked.wait_seconds, 0);
  EXPECT_TRUE(asked.device.empty());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<wxString>{"Problem", "00-02-D1-11-22-01 (10.1.2.3) is outside every subnet of the PC.",
                                            "Give the PC an address in 10.1.2.0/24."}));
  // The information finding is labelled "Note" and has no advice.
  EXPECT_EQ(rows[1], (std::vector<wxString>{"Note", "eth0 is up with a link.", ""}));
}

// Clicking Cancel in the progress window must mark the options as interrupted, and the report
// returned afterwards must not be shown.
TEST_F(MainDialog, CancelInTheProgressWindowEndsTheDoctorEarlyAndShowsNoFindings) {
  RunnerRestore restore;
  std::atomic<bool> interrupted{false};
  CZN4DlgMain::SetDoctorRunner([&](const doctor::DoctorOptions& options) {
    // The user presses Cancel in the progress window.
    wxTheApp->CallAfter([] {
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* progress = wxDynamicCast(w, wxGenericProgressDialog); progress != nullptr && progress->IsShown())
          if (auto* cancel = wxDynamicCast(progress->FindWindow(wxID_CANCEL), wxButton)) guitest::Click(cancel);
    });
    // Waits up to 1000 turns of 10 ms for the interruption to reach the worker.
    for (int i = 0; i < 1000 && !options.interrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    interrupted = options.interrupted();
    return SampleReport();
  });
  ModalInspector inspector("dlgDoctor", [](wxDialog&) {});
  PressLink(dialog_);
  Settle();
  EXPECT_TRUE(interrupted);
  // The runner still returned a report, yet no findings dialog opened.
  EXPECT_EQ(inspector.seen(), 0);
}

}  // namespace

namespace {

// A worker's question and message must both be shown on the UI thread, in order, and the worker
// must receive the answer.
TEST(GuiInteraction, AWorkerAsksThroughTheUiThreadAndWaitsForTheAnswer) {
  std::vector<std::pair<wxString, bool>> asked;  // message, on the UI thread
  // Records each text with whether it ran on the main thread, and answers Yes to Yes/No boxes and
  // OK to the rest.
  gui::SetMessageBoxAnswerer([&](const wxString& message, const wxString&, long style) {
    asked.emplace_back(message, wxIsMainThread());
    return (style & wxYES_NO) != 0 ? wxYES : wxOK;
  });
  GuiInteraction ui;
  std::atomic<bool> done{false};
  bool yes = false;
  std::thread worker([&] {
    yes = ui.AskYesNo("Switch Network?", "Wireless", session::Icon::kQuestion, true);
    ui.ShowMessage("Connected.", "Wireless", session::Icon::kInformation);
    done = true;
  });
  // The test thread is the UI thread here: it pumps pending events every 5 ms until the worker is
  // done, which is what lets the worker's questions be served.
  while (!done) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(5);
  }
  worker.join();
  gui::SetMessageBoxAnswerer({});
  EXPECT_TRUE(yes);
  EXPECT_EQ(asked, (std::vector<std::pair<wxString, bool>>{{"Switch Network?", true}, {"Connected.", true}}));
}

// The apply, restore and test workers ask while the UI thread sits in the
// progress window: their questions must be served there.
TEST(RunWithProgress, AWorkerIsAnsweredWhileTheProgressWindowWaits) {
  std::vector<wxString> asked;
  gui::SetMessageBoxAnswerer([&](const wxString& message, const wxString&, long style) {
    asked.push_back(message);
    return (style & wxYES_NO) != 0 ? wxYES : wxOK;
  });
  GuiInteraction ui;
  const std::optional<int32_t> status =
      gui::RunWithProgress(nullptr, "Apply Settings", "Applying settings", [&]() -> int32_t {
        ui.BeginBusy("Connecting to the device");
        ui.EndBusy();
        return ui.AskYesNo("Connect failed. Try again?", "Connect", session::Icon::kQuestion, false) ? 7 : 3;
      });
  gui::SetMessageBoxAnswerer({});
  EXPECT_EQ(status, std::optional<int32_t>(7));
  EXPECT_EQ(asked, std::vector<wxString>{"Connect failed. Try again?"});
}

// A worker that asks after the progress window has gone would wait for ever
// if nothing served its question: the window therefore offers no way out
// (no Cancel; its close box and Escape are refused) and stays until the work
// has ended, so every question comes while it serves them.
TEST(RunWithProgress, TheWindowStaysUntilTheWorkHasEnded) {
  // The worker tries to close the progress window and to send it Escape on the UI thread. It waits
  // 200 ms, checks the window is still shown, then asks one last message. Only after the work
  // returns may the window be gone.
  std::vector<wxString> asked;
  gui::SetMessageBoxAnswerer([&](const wxString& message, const wxString&, long) {
    asked.push_back(message);
    return wxOK;
  });
  GuiInteraction ui;
  // Returns the first shown generic progress dialog, or null when none is shown.
  auto progress_window = [] {
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window); dialog != nullptr && dialog->IsShown())
        return dialog;
    return static_cast<wxGenericProgressDialog*>(nullptr);
  };
  int shown_before = 0, shown_after = 0;
  const std::optional<int32_t> status = gui::RunWithProgress(nullptr, "Restore", "Restoring", [&]() -> int32_t {
    GuiInteraction::OnUiThread([&] {
      wxGenericProgressDialog* dialog = progress_window();
      shown_before = dialog != nullptr;
      if (dialog == nullptr) return;
      // The window must have no Cancel button.
      EXPECT_EQ(dialog->FindWindow(wxID_CANCEL), nullptr);
      dialog->Close();
      wxKeyEvent escape(wxEVT_CHAR_HOOK);
      escape.m_keyCode = WXK_ESCAPE;
      escape.SetEventObject(dialog);
      dialog->GetEventHandler()->ProcessEvent(escape);
    });
    // Turns of the waiting loop in which a closed window would have gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The window must still be there after 200 ms of waiting that followed the close and the
    // Escape.
    GuiInteraction::OnUiThread([&] { shown_after = progress_window() != nullptr; });
    ui.ShowMessage("Restored.", "Restore", session::Icon::kInformation);
    return 0;
  });
  gui::SetMessageBoxAnswerer({});
  EXPECT_EQ(status, std::optional<int32_t>(0));
  EXPECT_EQ(shown_before, 1);
  EXPECT_EQ(shown_after, 1);
  EXPECT_EQ(asked, std::vector<wxString>{"Restored."});
  // Gone once RunWithProgress has returned.
  EXPECT_EQ(progress_window(), nullptr);
}

// A worker that cannot start: the user is told once, and nothing waits.
TEST(RunWithProgress, AStartFailureIsToldOnce) {
  // start_override decides what starting the worker returns. -1 shows the default text, or
  // no_thread_text when that is set; -2 always shows "Cannot run thread!". Every failed start
  // shows one "Fatal Error" box, never runs the work, and returns no status.
  struct Case {
    int32_t start;
    const char* no_thread_text;
    const char* told;
  };
  for (const Case& c : {Case{-1, nullptr, "Insufficient resource when create new thread!"},
                        Case{-1, "Insufficient resource!", "Insufficient resource!"},
                        Case{-2, nullptr, "Cannot run thread!"}}) {
    std::vector<std::pair<wxString, wxString>> told;
    gui::SetMessageBoxAnswerer([&](const wxString& message, const wxString& title, long) {
      told.emplace_back(title, message);
      return wxOK;
    });
    gui::RunOptions options;
    if (c.no_thread_text != nullptr) options.no_thread_text = c.no_thread_text;
    // Captures the case by reference; it is used only during the RunWithProgress call below.
    options.start_override = [&c] { return c.start; };
    bool ran = false;
    const std::optional<int32_t> status = gui::RunWithProgress(nullptr, "Apply Settings", "Applying settings",
                                                               [&]() -> int32_t {
                                                                 ran = true;
                                                                 return 0;
                                                               },
                                                               options);
    gui::SetMessageBoxAnswerer({});
    EXPECT_FALSE(status.has_value()) << c.told;
    EXPECT_FALSE(ran) << c.told;
    EXPECT_EQ(told, (std::vector<std::pair<wxString, wxString>>{{"Fatal Error", c.told}}));
  }
}

}  // namespace
