// The wizard in each language of its catalogues, found the way the program
// finds them at start-up: every dialog and setup page holds its longer texts
// (no label, button or text narrower than its best size, nothing outside its
// parent), and the dialogs are photographed in each language.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "gui/access/dlg_access_info.h"
#include "gui/app/app.h"
#include "gui/app/dlg_device_connect.h"
#include "gui/app/dlg_doctor.h"
#include "gui/app/dlg_main.h"
#include "gui/common/dlg_auth.h"
#include "gui/common/resources.h"
#include "gui/upgrade/dlg_upgrade.h"
#include "gui/wizard/dlg_wireless_key.h"
#include "gui_support.h"
#include "session/access_info.h"
#include "session/interaction.h"

namespace {

using guitest::Settle;

CZN4App& App() { return static_cast<CZN4App&>(*wxTheApp); }


class InLanguage : public testing::TestWithParam<guitest::Language> {
 protected:
  void SetUp() override {
    scope_ = std::make_unique<guitest::LanguageScope>(GetParam());
    ASSERT_TRUE(scope_->Loaded()) << "the " << GetParam().code << " catalogue was not found beside bin/";
  }
  void TearDown() override { scope_.reset(); }

  // Shows the window, fails on each control that its texts do not fit and
  // saves lang_CODE_NAME.png.
  void Check(wxWindow* window, const std::string& name) {
    window->Show();
    Settle();
    for (const std::string& problem : guitest::ClippedControls(window))
      ADD_FAILURE() << GetParam().code << " " << name << ": " << problem;
    EXPECT_TRUE(guitest::SaveScreenshot(window, std::string("lang_") + GetParam().code + "_" + name)) << name;
    window->Hide();
  }

  std::unique_ptr<guitest::LanguageScope> scope_;
};

TEST_P(InLanguage, MainDialogButtonsAreTranslatedAndWhole) {
  CZN4DlgMain main(App());
  auto* smart = main.FindWindow(XRCID("m_btnSmartSetup"));
  ASSERT_NE(smart, nullptr);
  EXPECT_NE(smart->GetLabel(), "Smart\nSetup");
  EXPECT_EQ(smart->GetLabel(), wxGetTranslation("Smart\nSetup"));
  Check(&main, "main");
  main.ToggleMoreOptions();
  Check(&main, "main_advanced");
}

TEST_P(InLanguage, StartUpAndPasswordDialogsAreWhole) {
  for (int32_t type = 0; type <= 5; ++type) {
    CZN4DlgDeviceConnect connect(type, type == 0);
    Check(&connect, "device_connect_" + std::to_string(type));
  }
  wxDialog detect;
  ASSERT_TRUE(LoadDesignedDialog(&detect, nullptr, "dlgDetectNetwork"));
  Check(&detect, "detect");
  CDlgAuth auth(wxGetTranslation("Connecting to the device") + " 00-02-D1-11-22-33");
  Check(&auth, "password");
  CDlgAuthenticationError refused;
  Check(&refused, "authentication_error");
  CDlgWEPAuth wep(nullptr);
  Check(&wep, "wep_key");
  CDlgWPAAuth wpa(nullptr);
  Check(&wpa, "wpa_key");
}

TEST_P(InLanguage, UpgradeAccessAndDoctorDialogsAreWhole) {
  UpgradeContext upgrade_context;
  upgrade_context.title_font = &App().TitleFont();
  upgrade_context.subtitle_font = &App().SubtitleFont();
  upgrade_context.icon = ZN4Icon();
  CZN4DlgUpgrade upgrade(std::move(upgrade_context), nullptr, false);
  FoundDevice device{};
  std::snprintf(device.model, sizeof device.model, "%s", "ORNX-QD1234");
  std::snprintf(device.ip, sizeof device.ip, "%s", "192.168.0.50");
  device.http_port = 80;
  upgrade.SetDevices({device, device});
  ASSERT_TRUE(upgrade.Prepare());
  Check(&upgrade, "upgrade");

  session::AccessInputs in;
  in.network = {4, true, true};
  in.mac_text = "00-02-D1-11-22-33";
  in.device_address = "192.168.0.50";
  in.device_private = true;
  in.public_address = "203.0.113.7";
  in.http_port = 80;
  in.internet_http_port = 80;
  AccessDialogContext access_context;
  access_context.title_font = &App().TitleFont();
  access_context.subtitle_font = &App().SubtitleFont();
  access_context.network = in.network;
  CZN4DlgAccessInfo access(nullptr, access_context, session::BuildAccessInfo(in), [](const session::AccessInfo& info) {
    return session::StatusTexts(info, session::AccessStatusReadings{});
  });
  access.FillLinks();
  Check(&access, "access");
  access.ToggleAdvancedInfo();
  Check(&access, "access_advanced");

  doctor::Report report;
  report.findings = {{"no-carrier", doctor::Severity::kWarning, "eth1", "eth1 has no link.", "Check the cable."}};
  CDlgDoctor doctor_dialog(nullptr, report);
  Check(&doctor_dialog, "doctor");
}

// The other pages of the setup dialog in the dialog as it is designed, which
// grows to the room its largest page needs: no text of a page is cut.
TEST_P(InLanguage, OtherSetupPagesAreWhole) {
  wxDialog setup;
  ASSERT_TRUE(LoadDesignedDialog(&setup, nullptr, "dlgSetup"));
  auto* book = XRCCTRL(setup, "m_nbSetup", wxNotebook);
  ASSERT_NE(book, nullptr);
  // System and Network: in the real dialog, SetupDialog.SystemAndNetworkPagesInEveryLanguage.
  const char* const pages[] = {"pnlNetwork_PPPoE", "pnlNetwork_DDNS", "pnlNetwork_UPnP",
                               "pnlNetwork_Wireless", "pnlNetwork_WirelessUnplug", "pnlNetwork_WirelessClassic",
                               "pnlApply"};
  for (const char* name : pages) {
    wxPanel* page = wxXmlResource::Get()->LoadPanel(book, name);
    ASSERT_NE(page, nullptr) << name;
    book->AddPage(page, name);
  }
  // As the dialog opens them: the port forwarding page shows one of its two
  // router texts, the DDNS page its advanced settings only on request.
  XRCCTRL(setup, "m_staticSupportIGDInfo", wxStaticText)->Hide();
  XRCCTRL(setup, "m_pnlAdvSetting", wxPanel)->Hide();
  setup.Layout();
  const wxSize have = book->GetPage(0)->GetSize();
  wxSize extra(0, 0);
  for (size_t i = 0; i < book->GetPageCount(); ++i) extra.IncTo(book->GetPage(i)->GetBestSize() - have);
  setup.SetSize(setup.GetSize() + extra);
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    book->ChangeSelection(i);
    Check(&setup, std::string("setup_") + book->GetPage(i)->GetName().utf8_string());
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, InLanguage, testing::ValuesIn(guitest::kLanguages),
                         [](const auto& info) { return std::string(info.param.code); });

// snav and the core speak English whatever the user's language; only the
// wizard installs a translator.
TEST(Catalogues, WithoutTheWizardsTranslatorTheCoreKeepsEnglish) {
  guitest::LanguageScope german(guitest::kLanguages[4]);
  ASSERT_TRUE(german.Loaded());
  EXPECT_EQ(session::Tr("Port Forwarding"), "Portweiterleitung");
  session::SetTranslator({});
  EXPECT_EQ(session::Tr("Port Forwarding"), "Port Forwarding");
}

}  // namespace
