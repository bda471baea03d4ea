// The PPPoE page and the device's test of the account.
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/message_box.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "gui/wizard/pppoe_tester.h"
#include "session/server_keeper.h"
#include "session/session_status.h"

namespace {

// Returns the untranslated key. Test and AutoTestPPPoE both translate it, so the progress dialog
// and the prompts share one title.
const char* TestTitle() { return wxTRANSLATE("Verify PPPoE Username and Password"); }

}  // namespace

CPPPoETester::CPPPoETester(session::CServerKeeper* keeper, CZN4DlgSetup* dialog) : keeper_(keeper), dialog_(dialog) {}

// Code 0 and kPppoeTest1 through kPppoeTest1 + 3 have their own messages. Any other code,
// including the -1 that RunPPPoETest makes from an unconfirmed account, gets the generic one.
const char* CPPPoETester::ResultMessage(int32_t result) {
  switch (result) {
    case 0: return wxTRANSLATE("Username and password are correct.");
    case session::kPppoeTest1:
      return wxTRANSLATE("Cannot find cable/DSL modem. Please check the connection status of your cable/DSL modem.");
    case session::kPppoeTest1 + 1: return wxTRANSLATE("Username/password is incorrect.");
    case session::kPppoeTest1 + 2:
      return wxTRANSLATE(
          "Build PPPoE connection timeout. Please check the connection status of your cable/DSL modem.");
    case session::kPppoeTest1 + 3:
      return wxTRANSLATE("Build PPPoE connection failed. Please check the connection status of your cable/DSL modem.");
    default: return wxTRANSLATE("Unknown error. Please check the connection status of your cable/DSL modem.");
  }
}

// Returns false, with no message and *result untouched, when RunWork yields no status. Otherwise
// it stores the status, shows the matching message and returns true. The dialog passed in here,
// not dialog_, owns the work and the message box.
bool CPPPoETester::Test(CZN4DlgSetup* dialog, const std::string& user, const std::string& password, int32_t* result) {
  // The worker gets its own copy of the account: it never reads the page.
  user_ = user;
  password_ = password;
  const wxString title = wxGetTranslation(TestTitle());
  const std::optional<int32_t> status = dialog->RunWork(
      title,
      _("The device is connecting to cable/DSL modem to verify the username and password. Please wait a moment."),
      [this] { return RunPPPoETest(); }, 200, 1000);
  if (!status) return false;
  if (result != nullptr) *result = *status;
  gui::ShowMessageBox(wxGetTranslation(ResultMessage(*status)), title, wxOK, dialog);
  return true;
}

// Runs as the work inside RunWork, on the copied account.
int32_t CPPPoETester::RunPPPoETest() {
  int32_t success = 0;
  int32_t rc = keeper_->TestPPPoEAccount(user_, password_, &success);
  // The account is marked as tested whatever the outcome, so AutoTestPPPoE treats any attempt as a
  // previous test.
  keeper_->SetPPPoETested(true);
  // A call that returns 0 without confirming the account is turned into -1, so only a confirmed
  // account reports success.
  if (rc == 0 && success != 1) rc = -1;
  return rc;
}

void CZN4DlgSetup::AddPPPoEPage() {
  wxPanel* panel = Panel("pnlNetwork_PPPoE");
  if (panel == nullptr) return;
  const wxString title = NextTabTitle(_("PPPoE Setting"));
  BuildPPPoEEngine();
  // At step 1 the PPPoE page has no page to go back to, so its Back button is hidden.
  if (step_ == 1)
    if (wxWindow* back = panel->FindWindow(XRCID("m_btnNetwork_PPPoEBack"))) back->Hide();
  ShowPPPoETest(smart_ != 0);
  keeper_->SetNetworkType(session::kNetworkPPPoE);
  AppendPage(panel, title);
  page_shown_[kShownPPPoE] = 1;
  // The tester keeps the keeper and this dialog for the Test button and for the automatic test on
  // Next.
  pppoe_tester_ = std::make_unique<CPPPoETester>(keeper_, this);
  BindButton("m_btnNetwork_PPPoENext", &CZN4DlgSetup::OnPPPoENext);
  BindButton("m_btnNetwork_PPPoETest", &CZN4DlgSetup::OnPPPoETest);
}

void CZN4DlgSetup::BuildPPPoEEngine() {
  WXUIEngine* engine = NewEngine();
  pppoe_engine_ = engine;
  engine->BindControl(wizard::kItemPPPoEUser, engine->FindControl("m_textPPPoE_Username"));
  engine->BindControl(wizard::kItemPPPoEPassword, engine->FindControl("m_textPPPoE_Password"));
  // Each field gets two checks: a length of 1 to 32 and a character set. Passing nullptr instead
  // of a flag means these checks always apply.
  engine->AddRestriction(new CRestrictLength(
      "m_textPPPoE_Username",
      _("Invalid username format! It should be an e-mail address or an account name which contains only a~z, A~Z, "
        "0~9, _, -, . characters with maximum length 32-characters."),
      _("Invalid Username Format"), nullptr, 1, 32, false));
  engine->AddRestriction(new CRestrictLength(
      "m_textPPPoE_Password",
      _("Invalid password format! It should contain only a~z, A~Z, and 0~9 characters with maximum length "
        "32-characters."),
      _("Invalid Password Format"), nullptr, 1, 32, false));
  engine->AddRestriction(new CRestrictHostname(
      "m_textPPPoE_Username", _("The content of hostname is incorrect, contains invalid characters:\"'<>&"),
      _("Username Error"), nullptr));
  engine->AddRestriction(new CRestrictORNXPassword(
      "m_textPPPoE_Password",
      _("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"), _("Password Error"),
      nullptr));
  engine->LoadControls();
  // After loading: a longer account from the device is refused by the
  // length checks on Next, not cut by the field.
  LimitLoadedLength(engine, "m_textPPPoE_Username", 32);
  LimitLoadedLength(engine, "m_textPPPoE_Password", 32);
}

void CZN4DlgSetup::ShowPPPoETest(bool smart) {
  // The test controls stay visible only outside Smart Setup and only when bit 0 of the identity's
  // flag byte is set. In every other case they are hidden and their parent is laid out again to
  // close the gap.
  const bool shown = !smart && (keeper_->identity().flag_byte & 1) != 0;
  wxPanel* panel = Panel("pnlNetwork_PPPoE");
  if (panel == nullptr || shown) return;
  for (const char* name : {"m_staticTextPPPoETestHint", "m_btnNetwork_PPPoETest"}) {
    if (wxWindow* control = panel->FindWindow(XRCID(name))) {
      control->Hide();
      control->GetParent()->Layout();
    }
  }
}

// Reads what the page currently shows, not what was saved, so edits made after a pass are
// detected.
std::pair<std::string, std::string> CZN4DlgSetup::PageAccount() const {
  return {pppoe_engine_->GetControlText("m_textPPPoE_Username").utf8_string(),
          pppoe_engine_->GetControlText("m_textPPPoE_Password").utf8_string()};
}

void CZN4DlgSetup::RunPPPoETester(int32_t* result) {
  const auto account = PageAccount();
  int32_t outcome = kPPPoENotTested;
  // If Test returns false, both *result and the remembered passing account stay as they were.
  if (!pppoe_tester_->Test(this, account.first, account.second, &outcome)) return;
  *result = outcome;
  // Only a result of 0 records the account as passed; any other result forgets the earlier pass.
  if (outcome == 0)
    pppoe_passed_account_ = account;
  else
    pppoe_passed_account_.reset();
}

bool CZN4DlgSetup::AccountChangedSincePass() const {
  // False when no account has passed yet, so the "modified" prompt only follows a successful test.
  return pppoe_passed_account_.has_value() && *pppoe_passed_account_ != PageAccount();
}

void CZN4DlgSetup::OnPPPoETest(wxCommandEvent&) {
  // Runs the restrictions without saving, so the test uses the account as typed.
  if (pppoe_engine_ == nullptr || pppoe_engine_->CheckRestrictions() != 0) return;
  // A test on request leaves the automatic test's result alone.
  int32_t result = kPPPoENotTested;
  // The outcome is discarded, but RunPPPoETester still records or clears the passed account.
  RunPPPoETester(&result);
}

// Decides whether to test. With no earlier test, it tests without asking. After a failed last
// result, it asks whether to test again. After a pass, it asks only if the account was edited
// since. After a pass with no edits, it does not test.
void CZN4DlgSetup::AutoTestPPPoE() {
  run_pppoe_test_ = 0;
  const wxString title = wxGetTranslation(TestTitle());
  if (!keeper_->GetPPPoETested()) {
    run_pppoe_test_ = 1;
  } else if (pppoe_last_result_ != 0) {
    if (gui::ShowMessageBox(_("Do you want to verify PPPoE username and password again?"), title,
                               wxYES_NO | wxICON_QUESTION, this) == wxYES)
      run_pppoe_test_ = 1;
  } else if (AccountChangedSincePass()) {
    if (gui::ShowMessageBox(_("Your PPPoE account information is modified.\nDo you want to test PPPoE account again?"),
                               _("Test PPPoE Account"), wxYES_NO | wxICON_QUESTION, this) == wxYES)
      run_pppoe_test_ = 1;
  }
  // Writes into pppoe_last_result_, which OnPPPoENext then checks.
  if (run_pppoe_test_ != 0) RunPPPoETester(&pppoe_last_result_);
}

void CZN4DlgSetup::OnPPPoENext(wxCommandEvent&) {
  // Saving comes first, so an invalid account never reaches the tester.
  if (pppoe_engine_ == nullptr || pppoe_engine_->ValidateAndSave() != 0) return;
  if (smart_ != 0) {
    AutoTestPPPoE();
    // A last result other than 0 lets the user choose to stay on the page and correct the account.
    if (pppoe_last_result_ != 0 &&
        gui::ShowMessageBox(_("Do you want to remain on the PPPoE setting page?"), _("PPPoE Setting"),
                               wxYES_NO | wxICON_QUESTION, this) == wxYES)
      return;
  } else if (AccountChangedSincePass()) {
    if (gui::ShowMessageBox(_("Your PPPoE account information is modified.\nDo you want to test PPPoE account again?"),
                               _("Test PPPoE Account"), wxYES_NO | wxICON_QUESTION, this) == wxYES) {
      int32_t result = kPPPoENotTested;
      // Outside Smart Setup, the result of this test does not block moving on.
      RunPPPoETester(&result);
    }
  }
  if (PrepareNextPage(wizard::SetupPage::kPPPoE)) SelectNextPage();
}
