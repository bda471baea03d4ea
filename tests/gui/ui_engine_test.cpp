/*
 * Tests a wxWidgets UI engine against a hand-built page whose controls carry XRC ids, with a fake
 * data provider standing in for storage. Each fixture test binds item numbers to controls, then
 * drives loading, saving, validation restrictions, link rules and name-based lookups, checking
 * both control state and what reached the provider. The engine needs a provider before it accepts
 * bindings, so SetUp attaches one at once. Message boxes are replaced by a recorder, so
 * restriction failures become strings in shown_ instead of modal dialogs. Two standalone tests
 * cover the text-copy helpers and bitmap loading.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/common/message_box.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"

namespace {

// Values by item; every SetValue is recorded in order.
class FakeProvider : public IDataProvider {
 public:
  // Always reports success and keeps every call, so tests can compare the exact order and text of
  // saves.
  int32_t SetValue(int item, const std::string& text) override {
    saved.emplace_back(item, text);
    return 0;
  }
  // Uses map operator[], so an item with no value set is inserted and reads as an empty string.
  std::string GetValue(int item) override { return values[item]; }
  std::map<int, std::string> values;
  std::vector<std::pair<int, std::string>> saved;
};

// A page with one control of every class the engine knows, named as XRC names them.
class Page : public testing::Test {
 protected:
  // Ids come from XRCID with the same names XRC files use, so lookups by name such as "m_textName"
  // find these controls.
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "page");
    panel_ = new wxPanel(frame_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    text_ = Add(new wxTextCtrl(panel_, XRCID("m_textName")));
    text2_ = Add(new wxTextCtrl(panel_, XRCID("m_textConfirm")));
    spin_ = Add(new wxSpinCtrl(panel_, XRCID("m_spinPort"), "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                               65535));
    slider_ = Add(new wxSlider(panel_, XRCID("m_sliderLevel"), 0, 0, 100));
    radio1_ = Add(new wxRadioButton(panel_, XRCID("m_radioDhcp"), "DHCP", wxDefaultPosition, wxDefaultSize,
                                    wxRB_GROUP));
    radio2_ = Add(new wxRadioButton(panel_, XRCID("m_radioFixed"), "Fixed"));
    check_ = Add(new wxCheckBox(panel_, XRCID("m_checkEnable"), "Enable"));
    choice_ = Add(new wxChoice(panel_, XRCID("m_choiceMode")));
    // Fills the choice with three entries and selects "None", the starting state the link-rule
    // cases expect.
    choice_->Append(wxArrayString(3, std::vector<wxString>{"None", "WEP", "WPA"}.data()));
    choice_->SetSelection(0);
    label_ = Add(new wxStaticText(panel_, XRCID("m_staticState"), "-"));
    date_ = Add(new wxDatePickerCtrl(panel_, XRCID("m_dateToday"), wxDateTime(14, wxDateTime::Mar, 2025)));
    list_ = Add(new wxListBox(panel_, XRCID("m_listOther")));
    // Adds every child of the panel, so controls created through Add still end up in the sizer.
    for (wxWindow* w : panel_->GetChildren()) sizer->Add(w);
    panel_->SetSizer(sizer);
    engine_ = std::make_unique<WXUIEngine>(panel_);
    engine_->SetDataProvider(&provider_);
    // Records each message box as "title: message" and answers wxOK, so validation failures never
    // block the test.
    gui::SetMessageBoxAnswerer([this](const wxString& message, const wxString& title, long) {
      shown_.push_back(title + ": " + message);
      return wxOK;
    });
  }
  // The answerer is cleared and engine_ is released while the panel it was built on still exists.
  void TearDown() override {
    gui::SetMessageBoxAnswerer({});
    engine_.reset();
    frame_->Destroy();
    wxTheApp->ProcessPendingEvents();
  }
  template <typename T>
  T* Add(T* w) {
    return w;
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxTextCtrl *text_ = nullptr, *text2_ = nullptr;
  wxSpinCtrl* spin_ = nullptr;
  wxSlider* slider_ = nullptr;
  wxRadioButton *radio1_ = nullptr, *radio2_ = nullptr;
  wxCheckBox* check_ = nullptr;
  wxChoice* choice_ = nullptr;
  wxStaticText* label_ = nullptr;
  wxDatePickerCtrl* date_ = nullptr;
  wxListBox* list_ = nullptr;
  FakeProvider provider_;
  std::unique_ptr<WXUIEngine> engine_;
  std::vector<wxString> shown_;
};

// With no provider set, each binding call, a null provider and a null restriction are all refused
// with -1.
TEST_F(Page, BindingsRefuseToWorkWithoutProvider) {
  WXUIEngine bare(panel_);
  EXPECT_EQ(bare.BindControl(1, text_), -1);
  EXPECT_EQ(bare.BindCommand(1), -1);
  EXPECT_EQ(bare.SetDataProvider(nullptr), -1);
  EXPECT_EQ(bare.AddRestriction(nullptr), -1);
}

// A radio group loads by the name of the button to check, so "m_radioFixed" turns on radio2_; the
// check box takes "TRUE".
TEST_F(Page, LoadsEveryControlClass) {
  provider_.values = {{1, "cam-garden"}, {2, "8080"}, {3, "42"},  {4, "m_radioFixed"},
                      {5, "TRUE"},       {6, "WPA"},  {7, "up"}};
  engine_->BindControl(1, text_);
  engine_->BindControl(2, spin_);
  engine_->BindControl(3, slider_);
  engine_->BindRadioGroup(4, radio1_, "m_radioDhcp|m_radioFixed");
  engine_->BindControl(5, check_);
  engine_->BindControl(6, choice_);
  engine_->BindControl(7, label_);
  ASSERT_EQ(engine_->LoadControls(), 0);
  EXPECT_EQ(text_->GetValue(), "cam-garden");
  EXPECT_EQ(spin_->GetValue(), 8080);
  EXPECT_EQ(slider_->GetValue(), 42);
  EXPECT_TRUE(radio2_->GetValue());
  EXPECT_TRUE(check_->GetValue());
  EXPECT_EQ(choice_->GetStringSelection(), "WPA");
  EXPECT_EQ(label_->GetLabel(), "up");
}

// All three controls share item 1, so one provider value is applied to each of them in a single
// load.
TEST_F(Page, LoadEdgeCases) {
  struct Case {
    std::string value;
    bool checked;
    wxString choice;
    int slider;
  };
  // Only "TRUE" checks; an unknown choice text keeps the selection; text that is no number gives 0.
  const Case cases[] = {{"true", false, "WEP", 0}, {"TRUE", true, "WEP", 0}, {"Other", false, "WEP", 0}};
  engine_->BindControl(1, check_);
  engine_->BindControl(1, choice_);
  engine_->BindControl(1, slider_);
  choice_->SetStringSelection("WEP");
  slider_->SetValue(50);
  for (const Case& c : cases) {
    provider_.values[1] = c.value;
    ASSERT_EQ(engine_->LoadControls(), 0);
    EXPECT_EQ(check_->GetValue(), c.checked) << c.value;
    EXPECT_EQ(choice_->GetStringSelection(), c.choice) << c.value;
    EXPECT_EQ(slider_->GetValue(), c.slider) << c.value;
  }
}

// Loading follows bind order and returns -1 at the list box, so text_ is already filled while
// text2_, bound after it, stays empty.
TEST_F(Page, LoadStopsAtAClassItDoesNotHandle) {
  provider_.values = {{1, "a"}, {2, "b"}, {3, "c"}};
  engine_->BindControl(1, text_);
  engine_->BindControl(2, list_);
  engine_->BindControl(3, text2_);
  EXPECT_EQ(engine_->LoadControls(), -1);
  EXPECT_EQ(text_->GetValue(), "a");
  EXPECT_EQ(text2_->GetValue(), "");
}

// Saves follow bind order. A command writes "INVOKE BATCH SAVING" under its own item, the check
// box writes "FALSE", and the date writes year/month/day.
TEST_F(Page, SavesEveryControlClassInOrderWithCommandsAndSkips) {
  text_->SetValue("cam-garden");
  spin_->SetValue(554);
  slider_->SetValue(7);
  radio2_->SetValue(true);
  check_->SetValue(false);
  choice_->SetStringSelection("WEP");
  label_->SetLabel("state");
  uint8_t skip = 1;
  engine_->BindControl(1, text_);
  // While skip is nonzero, item 2 is left out of the save; once it is zero, the empty text2_ is
  // saved second.
  engine_->BindControl(2, text2_, &skip);
  engine_->BindControl(3, spin_);
  engine_->BindControl(4, slider_);
  engine_->BindRadioGroup(5, radio1_, "m_radioDhcp|m_radioFixed");
  engine_->BindCommand(40);
  engine_->BindControl(6, check_);
  engine_->BindControl(7, choice_);
  engine_->BindControl(8, label_);
  engine_->BindControl(9, date_);
  ASSERT_EQ(engine_->SaveControls(), 0);
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "cam-garden"}, {3, "554"}, {4, "7"},     {5, "m_radioFixed"}, {40, "INVOKE BATCH SAVING"},
      {6, "FALSE"},      {7, "WEP"}, {8, "state"}, {9, "2025/03/14"}};
  EXPECT_EQ(provider_.saved, expected);
  skip = 0;
  provider_.saved.clear();
  engine_->SaveControls();
  EXPECT_EQ(provider_.saved[1], (std::pair<int, std::string>{2, ""}));
}

// Validation stops at the first failing restriction, shows only its message and saves nothing.
TEST_F(Page, AFailedRestrictionSavesNothingAndShowsOnlyTheFirstFailure) {
  text_->SetValue("256.0.0.1");
  text2_->SetValue("also bad");
  uint8_t skip_first = 0;
  engine_->BindControl(1, text_);
  engine_->BindControl(2, text2_);
  // skip_first is read on every ValidateAndSave, so setting it to 1 later drops this rule and the
  // second rule's failure is shown instead.
  engine_->AddRestriction(new CRestrictIPFormat("m_textName", "Invalid IP", "LAN", &skip_first, 0));
  engine_->AddRestriction(new CRestrictIPFormat("m_textConfirm", "Invalid DNS", "LAN", nullptr, 0));
  EXPECT_EQ(engine_->ValidateAndSave(), -1);
  EXPECT_TRUE(provider_.saved.empty());
  EXPECT_EQ(shown_, (std::vector<wxString>{"LAN: Invalid IP"}));
  skip_first = 1;  // skipped restrictions are not checked
  EXPECT_EQ(engine_->ValidateAndSave(), -1);
  EXPECT_EQ(shown_.back(), "LAN: Invalid DNS");
  text2_->SetValue("10.0.0.1");
  // With the first rule skipped and the second satisfied, both bound items are saved.
  EXPECT_EQ(engine_->ValidateAndSave(), 0);
  EXPECT_EQ(provider_.saved.size(), 2u);
}

// Per the case table: checking m_checkEnable disables both text fields, selecting WEP or WPA
// enables the spin control, and choosing the Fixed radio shows the label.
TEST_F(Page, LinkRules) {
  engine_->RegisterLinkRule(2, "m_checkEnable", "m_textName|m_textConfirm", 2);
  engine_->RegisterLinkRule(1, "m_choiceMode|WEP|WPA", "m_spinPort", 2);
  engine_->RegisterLinkRule(1, "m_radioFixed", "m_staticState", 1);
  struct Case {
    bool checked;
    const char* mode;
    bool fixed;
    bool texts_enabled, spin_enabled, label_shown;
  };
  const Case cases[] = {
      {true, "None", false, false, false, false},
      {false, "WEP", true, true, true, true},
      {false, "WPA", false, true, true, false},
  };
  for (const Case& c : cases) {
    check_->SetValue(c.checked);
    choice_->SetStringSelection(c.mode);
    (c.fixed ? radio2_ : radio1_)->SetValue(true);
    ASSERT_EQ(engine_->ApplyLinkRules(), 0);
    EXPECT_EQ(text_->IsEnabled(), c.texts_enabled) << c.mode;
    EXPECT_EQ(text2_->IsEnabled(), c.texts_enabled) << c.mode;
    EXPECT_EQ(spin_->IsEnabled(), c.spin_enabled) << c.mode;
    EXPECT_EQ(label_->IsShown(), c.label_shown) << c.mode;
  }
  // A rule whose source is a list box cannot be evaluated, so applying the rules returns -1.
  engine_->RegisterLinkRule(1, "m_listOther", "m_textName", 2);
  EXPECT_EQ(engine_->ApplyLinkRules(), -1);
}

// Lookups by XRC name fall back to an empty string, nullptr or false when no control has that
// name.
TEST_F(Page, NamedControlHelpers) {
  text_->SetValue("abc");
  EXPECT_EQ(engine_->GetControlText("m_textName"), "abc");
  EXPECT_EQ(engine_->GetControlText("m_noSuchControl"), "");
  EXPECT_EQ(engine_->FindControl("m_noSuchControl"), nullptr);
  engine_->SetControlLabel("m_staticState", "ready");
  EXPECT_EQ(engine_->GetControlLabel("m_staticState"), "ready");
  check_->SetValue(true);
  EXPECT_TRUE(engine_->IsControlChecked("m_checkEnable"));
  EXPECT_TRUE(engine_->SetControlMaxLength("m_textName", 4));
  EXPECT_FALSE(engine_->SetControlMaxLength("m_noSuchControl", 4));
}

// One control and, for the pair rules, a second; each case: class, values, expected.
struct RestrictCase {
  const char* name;
  // Builds a fresh restriction so each case starts with no engine attached.
  std::function<CRestrictBase*()> make;
  std::vector<std::pair<std::string, bool>> values;
};

class Restrictions : public Page {};

// Each case sets text_ to every value and compares Check(); text2_ holds "secret" for the equal
// and non-equal pair rules.
TEST_F(Restrictions, TableOfRules) {
  // WEP rules read these through pointers, so the values at Check time decide the expected key
  // length and format.
  static int key_length = 0, key_format = 1;
  const RestrictCase cases[] = {
      {"ip", [] { return new CRestrictIPFormat("m_textName", "m", "t", nullptr, 0); },
       {{"001.002.003.004", true}, {"256.0.0.1", false}, {"1.2.3", false}, {"1.2.3.4 ", false}, {"", false}}},
      {"ip empty allowed", [] { return new CRestrictIPFormat("m_textName", "m", "t", nullptr, 1); },
       {{"", true}, {"10.0.0.1", true}}},
      {"email", [] { return new CRestrictEmailFormat("m_textName", "m", "t", nullptr); },
       {{"a@b.com", true}, {"", false}, {"nobody", false}}},
      {"hostname", [] { return new CRestrictHostname("m_textName", "m", "t", nullptr); },
       {{"", true}, {"cam1", true}, {"a&b", false}, {"<x>", false}}},
      {"time", [] { return new CRestrictTimeFormat("m_textName", "m", "t", nullptr); },
       {{"23:59:59", true}, {"24:00:00", false}, {"7:00:00", false}, {"", false}}},
      {"password", [] { return new CRestrictORNXPassword("m_textName", "m", "t", nullptr); },
       {{"", true}, {"Pass-word.1@~", true}, {"a=b", false}, {"it's", false}, {"sp ace", false}}},
      {"wpa", [] { return new CRestrictWPAKey("m_textName", "m", "t", nullptr); },
       {{std::string(64, 'a'), true}, {std::string(63, 'a') + "g", false}, {"abcdefg", false},
        {"abcdefgh", true}}},
      {"wep", [] { return new CRestrictWEPKey("m_textName", "m", "t", nullptr, &key_length, &key_format); },
       {{"abc12", true}, {"abc1", false}, {"abc!2", false}}},
      {"ssid", [] { return new CRestrictSSID("m_textName", "m", "t", nullptr); },
       {{"My Net*1", true}, {"", false}, {"bad#", false}}},
      {"length utf8", [] { return new CRestrictLength("m_textName", "m", "t", nullptr, 1, 3, true); },
       {{"ab", true}, {"a\xC3\xA9", true}, {"ab\xC3\xA9", false}, {"", false}}},
      {"values anything but",
       [] { return new CRestrictValue("m_textName", "m", "t", nullptr, 1, 65535, CRestrictValue::kAnythingBut, "80|554"); },
       {{"0", false}, {"80", false}, {"554", false}, {"81", true}}},
      {"values no odd", [] { return new CRestrictValue("m_textName", "m", "t", nullptr, 1, 65535, 1, ""); },
       {{"8001", false}, {"8000", true}, {"0", false}, {"x", false}}},
      {"equal", [] { return new CRestrictEqual("m_textName", "m", "t", nullptr, "m_textConfirm"); },
       {{"secret", true}, {"Secret", false}}},
      {"non equal", [] { return new CRestrictNonEqual("m_textName", "m", "t", nullptr, "m_textConfirm"); },
       {{"secret", false}, {"other", true}}},
      {"missing control reads empty", [] { return new CRestrictHostname("m_noSuchControl", "m", "t", nullptr); },
       {{"a&b", true}}},
  };
  // Sets the value that the equal and non-equal pair rules compare text_ against.
  text2_->SetValue("secret");
  for (const RestrictCase& c : cases) {
    CRestrictBase* r = c.make();
    // The engine takes ownership of each restriction and gives it access to the page's controls,
    // so r is not deleted here.
    engine_->AddRestriction(r);  // the engine owns it and lends its controls
    for (const auto& [value, expected] : c.values) {
      text_->SetValue(wxString::FromUTF8(value));
      // In the length case, length is counted in UTF-8 bytes: "a" plus a two-byte sequence is 3
      // and passes the 1..3 limit, and "ab" plus the same sequence is 4 and fails. The
      // missing-control case passes because the hostname rule accepts the empty text it reads.
      EXPECT_EQ(r->Check(), expected) << c.name << " with '" << value << "'";
    }
  }
  // With these settings a 26-character key passes and a 10-character key fails, unlike the
  // 5-character keys accepted above.
  key_length = 1;
  key_format = 0;
  CRestrictWEPKey wep("m_textName", "m", "t", nullptr, &key_length, &key_format);
  // Not added to the engine, so it is linked by hand and stays owned by this test.
  wep.SetEngine(engine_.get());
  text_->SetValue(std::string(26, 'A'));
  EXPECT_TRUE(wep.Check());
  text_->SetValue(std::string(10, 'A'));
  EXPECT_FALSE(wep.Check());
}

}  // namespace

namespace {

// A null source is refused with -1; later appends add to the existing text.
TEST(TextHelpers, AppendAndCopyToFixedText) {
  wxString text;
  EXPECT_EQ(AppendNarrowText(text, nullptr), -1);
  EXPECT_EQ(AppendNarrowText(text, "cam"), 0);
  EXPECT_EQ(AppendNarrowText(text, "era"), 0);
  EXPECT_EQ(text, "camera");
  char field[7];
  std::memset(field, 'x', sizeof field);
  // "camera" needs 7 bytes with its terminator, which fits field exactly.
  EXPECT_EQ(CopyToFixedText("camera", field, sizeof field), 0);
  EXPECT_STREQ(field, "camera");
  char small[6] = "xxxxx";
  // The 6-byte buffer has no room for the terminator, so the call returns -1 and leaves the buffer
  // as it was.
  EXPECT_EQ(CopyToFixedText("camera", small, sizeof small), -1);
  EXPECT_STREQ(small, "xxxxx");  // nothing copied
}

TEST(LoadBitmap, FromTheMemoryFileSystemAndFailures) {
  wxBitmap bitmap;
  // Reads from wxWidgets' memory file system, where the XRC resources are registered.
  ASSERT_EQ(LoadBitmap("memory:XRC_resource/ZN4Res.h$bitmap_banner1.bmp", wxBITMAP_TYPE_BMP, bitmap), 0);
  EXPECT_EQ(bitmap.GetSize(), wxSize(681, 90));
  wxLogNull quiet;  // the failures would otherwise end up in a message box
  EXPECT_EQ(LoadBitmap("memory:XRC_resource/ZN4Res.h$no_such.bmp", wxBITMAP_TYPE_BMP, bitmap), -1);
  EXPECT_EQ(LoadBitmap("/no/such/file.bmp", wxBITMAP_TYPE_BMP, bitmap), -1);
}

}  // namespace
