#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/textctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <atomic>
#include <map>
#include <thread>
#include <memory>

#include "app/app.h"
#include "app/dlg_detect.h"
#include "app/dlg_main.h"
#include "app/gui_interaction.h"
#include "app/resources.h"
#include "gui_support.h"
#include "wizard/accessibility.h"
#include "wizard/message_box.h"
#include "wizard/ui_engine.h"

namespace {

CZN4App& App() { return static_cast<CZN4App&>(*wxTheApp); }

void Settle() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
  }
}

// Message boxes answered and recorded.
struct Boxes {
  std::vector<wxString> messages;
  int answer = wxOK;
  Boxes() {
    wizard::SetMessageBoxAnswerer([this](const wxString& m, const wxString&, long) {
      messages.push_back(m);
      return answer;
    });
  }
  ~Boxes() { wizard::SetMessageBoxAnswerer({}); }
};

void ExpectLaidOut(wxWindow* dialog, const std::string& name) {
  dialog->Show();
  Settle();
  for (const std::string& problem : guitest::ClippedControls(dialog)) ADD_FAILURE() << name << ": " << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog, name)) << name;
}

struct DialogCase {
  const char* resource;
  int width, height;  // 0: sized by its controls
};

class EveryDialog : public testing::TestWithParam<DialogCase> {};

TEST_P(EveryDialog, LoadsWithItsSizeAndNothingClipped) {
  const DialogCase c = GetParam();
  std::unique_ptr<wxDialog> dialog;
  if (std::strcmp(c.resource, "dlgPasswordAndPort") == 0) {
    dialog = std::make_unique<CDlgAuth>("Connecting to the device 00-02-D1-11-22-33");
  } else if (std::strcmp(c.resource, "dlgAuthenticationError") == 0) {
    dialog = std::make_unique<CDlgAuthenticationError>();
  } else {
    dialog = std::make_unique<wxDialog>();
    ASSERT_TRUE(LoadDesignedDialog(dialog.get(), nullptr, c.resource));
  }
  if (std::strcmp(c.resource, "dlgUpgrade") == 0) {
    auto* book = XRCCTRL(*dialog, "m_nbUpdateDeviceList", wxNotebook);
    for (const char* address : {"192.168.0.20", "192.168.0.21"}) {
      auto* page = wxXmlResource::Get()->LoadPanel(book, "pnlFirmwareInfo");
      ASSERT_NE(page, nullptr);
      book->AddPage(page, address);
    }
  }
  if (c.width != 0) {
    EXPECT_EQ(dialog->GetSize(), wxSize(c.width, c.height)) << c.resource;
  } else {
    EXPECT_GE(dialog->GetSize().GetWidth(), 384);
  }
  ExpectLaidOut(dialog.get(), c.resource);
  dialog->Hide();
}

INSTANTIATE_TEST_SUITE_P(Resources, EveryDialog,
                         testing::Values(DialogCase{"dlgMain", 681, 621}, DialogCase{"dlgDetectNetwork", 520, 510},
                                         DialogCase{"dlgDeviceConnect", 520, 510},
                                         DialogCase{"dlgPasswordAndPort", 0, 0},
                                         DialogCase{"dlgAuthenticationError", 0, 0},
                                         DialogCase{"dlgUpgrade", 681, 561}, DialogCase{"dlgAccessInfo", 681, 561},
                                         DialogCase{"dlgSetup", 681, 640}),
                         [](const auto& info) { return std::string(info.param.resource); });

TEST(Accessibility, ControlsCarryTheirResourceNameAndTheirVisibleLabel) {
  struct Case {
    const char* dialog;
    const char* control;
    const char* name;  // nullptr: not checked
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
  CZN4DlgMain main(App());
  CDlgAuth auth("Connecting to the device 00-02-D1-11-22-33");
  CZN4DlgDeviceConnect connect(4, false);
  const std::map<std::string, wxWindow*> dialogs = {{"dlgMain", &main},
                                                    {"dlgPasswordAndPort", &auth},
                                                    {"dlgDeviceConnect", &connect}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.control);
    wxWindow* control = dialogs.at(c.dialog)->FindWindow(c.control);
    ASSERT_NE(control, nullptr);
    const wizard::AccessibleText text = wizard::AccessibleTextOf(control);
    EXPECT_EQ(text.description, c.control);
    if (c.name != nullptr) {
      EXPECT_EQ(text.name, wxString::FromUTF8(c.name));
    }
    EXPECT_EQ(text.labelled_by, wxString::FromUTF8(c.labelled_by));
  }
  EXPECT_EQ(wizard::AccessibleTextOf(&main).description, "dlgMain");
  EXPECT_EQ(wizard::AccessibleTextOf(&main).name, "Setup Navigator 4");  // the title
}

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
    if (c.type == 0 && c.pppoe_or_public) ExpectLaidOut(&dialog, "dlgDeviceConnect_unconnected");
    if (c.type == 4) ExpectLaidOut(&dialog, "dlgDeviceConnect_private_dhcp");
  }
}

FoundDevice Device(const char* mac_last, const char* ip, const char* model, const char* product = "",
                   uint32_t flags = 1, uint16_t port = 80) {
  FoundDevice d{};
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, static_cast<uint8_t>(std::strtoul(mac_last, nullptr, 16))};
  std::memcpy(d.mac, mac, 6);
  std::snprintf(d.ip, sizeof d.ip, "%s", ip);
  std::snprintf(d.model, sizeof d.model, "%s", model);
  std::snprintf(d.product, sizeof d.product, "%s", product);
  d.http_port = port;
  d.flags = flags;
  return d;
}

class MainDialog : public testing::Test {
 protected:
  void SetUp() override {
    App().Registry().Clear();
    App().Registry().SetModelFilter({"ORNX", "XQ", "QD", "7PAB"});
    App().SetShowAllModels(false);
    App().SetNetworkType(4);
    dialog_ = new CZN4DlgMain(App());
    App().SetEventSink(dialog_);
    dialog_->InitPanels();
    dialog_->EnableButtons(false, false, true, false, false, false);
    dialog_->Show();
  }
  void TearDown() override {
    dialog_->Destroy();
    Settle();
  }
  void Add(const FoundDevice& d) {
    App().Registry().AddDevice(d);
    Settle();
  }
  // Selects as a click would: the list reports the change afterwards.
  void Select(const std::vector<long>& rows) {
    wxDataViewListCtrl* list = dialog_->List();
    list->UnselectAll();
    for (long row : rows) list->SelectRow(row);
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list, wxDataViewItem());
    list->GetEventHandler()->ProcessEvent(changed);
    Settle();
  }
  void ClickHeader(int column) {
    wxDataViewListCtrl* list = dialog_->List();
    wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, list, list->GetColumn(column), wxDataViewItem());
    click.SetColumn(column);
    list->GetEventHandler()->ProcessEvent(click);
  }
  // The column that shows the sort arrow, -1 for none.
  int ArrowColumn() {
    int shown = -1;
    for (unsigned c = 0; c < dialog_->List()->GetColumnCount(); ++c)
      if (dialog_->List()->GetColumn(c)->GetBitmap().IsOk()) shown = shown == -1 ? static_cast<int>(c) : -2;
    return shown;
  }
  std::vector<bool> Buttons() {
    std::vector<bool> on;
    for (const char* name : {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade",
                             "m_btnRestore"})
      on.push_back(XRCCTRL(*dialog_, name, wxButton)->IsEnabled());
    return on;
  }
  std::vector<wxString> Column(int column) {
    std::vector<wxString> texts;
    for (long row = 0; row < static_cast<long>(dialog_->List()->GetItemCount()); ++row)
      texts.push_back(dialog_->List()->GetItemText(row, column));
    return texts;
  }
  CZN4DlgMain* dialog_ = nullptr;
};

TEST_F(MainDialog, RowsShowMacAddressAndModelAndFollowUpdates) {
  Add(Device("01", "192.168.0.20", "XQ-1234-W", "Garden Cam"));
  Add(Device("02", "169.254.10.20", "ORNX-77"));
  Add(Device("03", "192.168.0.30", "Other-99"));  // another brand: filtered
  ASSERT_EQ(dialog_->List()->GetItemCount(), 2u);
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-01", "00-02-D1-11-22-02"}));
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.20", "169.254.10.20"}));
  EXPECT_EQ(Column(2), (std::vector<wxString>{"Garden Cam", "ORNX"}));
  Add(Device("02", "192.168.0.50", "ORNX-77"));
  EXPECT_EQ(Column(1), (std::vector<wxString>{"192.168.0.20", "192.168.0.50"}));
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_rows"));
}

TEST_F(MainDialog, SelectionDrivesTheButtonTable) {
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1));
  Add(Device("02", "192.168.0.21", "XQ-1234", "", 0));
  struct Case {
    int32_t network_type;
    std::vector<long> rows;
    std::vector<bool> buttons;  // smart, manual, refresh, access, upgrade, restore
  };
  const Case cases[] = {
      {4, {}, {false, false, true, false, false, false}},
      {4, {0}, {true, true, true, true, true, true}},
      {0, {0}, {false, true, true, true, true, true}},   // no Internet: no Smart Setup
      {4, {1}, {false, true, true, true, true, true}},   // flag bit 0 clear
      {4, {0, 1}, {false, false, true, false, true, false}},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-03", "00-02-D1-11-22-02", "00-02-D1-11-22-01"}));

  ClickHeader(2);  // its own flag: descending first, ordinary text order
  EXPECT_EQ(Column(2), (std::vector<wxString>{"XQ", "ORNX", "7PAB"}));
  EXPECT_EQ(ArrowColumn(), 2);
  ClickHeader(2);
  EXPECT_EQ(Column(2), (std::vector<wxString>{"7PAB", "ORNX", "XQ"}));
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<wxString>{"00-02-D1-11-22-03", "00-02-D1-11-22-02", "00-02-D1-11-22-01"}));
  ClickHeader(1);  // the address column's third click: descending again
  EXPECT_EQ(Column(1), (std::vector<wxString>{"10.0.0.10", "10.0.0.2", "9.255.0.1"}));
  EXPECT_EQ(ArrowColumn(), 1);
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "dlgMain_sorted"));
}

TEST_F(MainDialog, UpgradeRefusesMixedModelsAndMoreThanSixteen) {
  Boxes boxes;
  Add(Device("01", "192.168.0.20", "XQ-1234"));
  Add(Device("02", "192.168.0.21", "ORNX-1"));
  Select({0, 1});
  dialog_->FirmwareUpgrade();
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_TRUE(boxes.messages[0].StartsWith("To upgrade firmware for multiple devices"));

  App().Registry().Clear();
  dialog_->List()->DeleteAllItems();
  for (int i = 0; i < 17; ++i)
    Add(Device(wxString::Format("%02x", i + 1).c_str(), wxString::Format("192.168.0.%d", 100 + i).c_str(),
               i % 2 ? "XQ-1234-A" : "XQ-1234-B"));  // the same shown model
  std::vector<long> all(17);
  for (long row = 0; row < 17; ++row) all[row] = row;
  Select(all);
  EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true, false, true, false}));
  dialog_->FirmwareUpgrade();
  ASSERT_EQ(boxes.messages.size(), 2u);
  EXPECT_EQ(boxes.messages[1], "At most 16 devices can be upgraded simutaneously.");
}

TEST_F(MainDialog, DoubleClickOpensTheDevicePageWithItsPort) {
  std::vector<wxString> opened;
  CZN4DlgMain::SetBrowserLauncher([&](const wxString& url) {
    opened.push_back(url);
    return true;
  });
  Add(Device("01", "192.168.0.20", "XQ-1234", "", 1, 8080));
  Add(Device("02", "192.168.0.21", "XQ-1234"));
  // A double click (or Enter) activates the row under it.
  auto activate = [&](long row) {
    wxDataViewListCtrl* list = dialog_->List();
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, list, list->RowToItem(row));
    list->GetEventHandler()->ProcessEvent(activated);
  };
  Select({0, 1});
  activate(0);  // two rows: nothing
  Select({0});
  activate(0);
  CZN4DlgMain::SetBrowserLauncher([](const wxString& url) { return wxLaunchDefaultBrowser(url); });
  EXPECT_EQ(opened, (std::vector<wxString>{"http://192.168.0.20:8080"}));
}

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
  wxKeyEvent f5(wxEVT_CHAR);
  f5.m_keyCode = WXK_F5;
  f5.SetEventObject(list_window);
  list_window->GetEventHandler()->ProcessEvent(f5);
  Settle();
  EXPECT_EQ(dialog_->List()->GetItemCount(), 0u);
  App().SetMainDialog(nullptr);
  App().SetShowAllModels(before);
}

}  // namespace

namespace {

TEST(GuiInteraction, AWorkerAsksThroughTheUiThreadAndWaitsForTheAnswer) {
  std::vector<std::pair<wxString, bool>> asked;  // message, on the UI thread
  wizard::SetMessageBoxAnswerer([&](const wxString& message, const wxString&, long style) {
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
  while (!done) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(5);
  }
  worker.join();
  wizard::SetMessageBoxAnswerer({});
  EXPECT_TRUE(yes);
  EXPECT_EQ(asked, (std::vector<std::pair<wxString, bool>>{{"Switch Network?", true}, {"Connected.", true}}));
}

// The apply, restore and test workers ask while the UI thread sits in the
// progress window: their questions must be served there.
TEST(GuiInteraction, AWorkerIsAnsweredWhileTheProgressWindowWaits) {
  std::vector<wxString> asked;
  wizard::SetMessageBoxAnswerer([&](const wxString& message, const wxString&, long style) {
    asked.push_back(message);
    return (style & wxYES_NO) != 0 ? wxYES : wxOK;
  });
  GuiInteraction ui;
  std::atomic<int32_t> finished{0};
  bool yes = false;
  std::thread worker([&] {
    ui.BeginBusy("Connecting to the device");
    ui.EndBusy();
    yes = ui.AskYesNo("Connect failed. Try again?", "Connect", session::Icon::kQuestion, false);
    finished = 1;
  });
  // Time-limited so that a wait that never serves the worker ends the test.
  WaitWithProgress(nullptr, 100, 50, "Apply Settings", "Applying settings", &finished, true);
  const bool answered_in_wait = finished.load() == 1;
  while (finished.load() == 0) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(5);
  }
  worker.join();
  wizard::SetMessageBoxAnswerer({});
  EXPECT_TRUE(answered_in_wait);
  EXPECT_TRUE(yes);
  EXPECT_EQ(asked, std::vector<wxString>{"Connect failed. Try again?"});
}

}  // namespace
