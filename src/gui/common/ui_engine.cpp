/*
 * Binds numbered settings items to a page's controls and moves their values as UTF-8 texts through
 * an IDataProvider; SetDataProvider must come first, since binding and loading refuse without a
 * provider. LoadControls and SaveControls pick their handling by each control's runtime type, and
 * SaveControls walks the bindings in the order they were made. ValidateAndSave runs the owned
 * restrictions and saves only when all pass. Link rules read a check box, radio button or choice
 * and show, hide, enable or disable named targets. All lookups by name go through FindControl's
 * XRC identifiers. Free helpers load bitmaps and convert narrow texts.
 */
#include "gui/common/ui_engine.h"

#include <wx/app.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

#include "gui/common/restrict.h"

namespace {

// The text a command binding sends in place of a value.
constexpr const char* kInvokeBatchSaving = "INVOKE BATCH SAVING";

// Splits on "|", e.g. "a|b" gives "a" and "b"; used for radio names, link sources and targets.
std::vector<wxString> Split(const wxString& text) {
  std::vector<wxString> parts;
  wxStringTokenizer tokens(text, "|");
  while (tokens.HasMoreTokens()) parts.push_back(tokens.GetNextToken());
  return parts;
}

// Provider texts are UTF-8 both ways.
std::string Narrow(const wxString& text) { return text.utf8_string(); }
wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

WXUIEngine::WXUIEngine(wxWindow* window) : window_(window) {}

WXUIEngine::~WXUIEngine() = default;

// The provider is not owned; null is refused with -1 and the earlier provider is kept.
int WXUIEngine::SetDataProvider(IDataProvider* provider) {
  if (provider == nullptr) return -1;
  provider_ = provider;
  return 0;
}

// Bindings keep their call order, which is the order SaveControls writes them.
int WXUIEngine::BindControl(int item, wxWindow* control, const uint8_t* skip) {
  if (provider_ == nullptr) return -1;
  bindings_.push_back({item, control, wxString(), skip});
  return 0;
}

// first is only used to pick radio-button handling; the group's value comes from the buttons named
// in names.
int WXUIEngine::BindRadioGroup(int item, wxWindow* first, const wxString& names, const uint8_t* skip) {
  if (provider_ == nullptr) return -1;
  bindings_.push_back({item, first, names, skip});
  return 0;
}

// A null control is what marks a command binding in LoadControls and SaveControls.
int WXUIEngine::BindCommand(int item, const uint8_t* skip) {
  if (provider_ == nullptr) return -1;
  bindings_.push_back({item, nullptr, wxString(), skip});
  return 0;
}

// Bindings are loaded in order; a control of any type not handled below ends the pass with -1, and
// the bindings after it are left as they were.
int WXUIEngine::LoadControls() {
  if (provider_ == nullptr) return -1;
  for (const Binding& b : bindings_) {
    if (b.control == nullptr) continue;
    const wxString value = Wide(provider_->GetValue(b.item));
    if (auto* text = wxDynamicCast(b.control, wxTextCtrl)) {
      text->Clear();
      text->WriteText(value);
    } else if (auto* spin = wxDynamicCast(b.control, wxSpinCtrl)) {
      spin->SetValue(value);
    } else if (auto* slider = wxDynamicCast(b.control, wxSlider)) {
      long number = 0;
      // A text that is not a number puts the slider at 0.
      if (!value.ToLong(&number)) number = 0;
      slider->SetValue(static_cast<int>(number));
    } else if (wxDynamicCast(b.control, wxRadioButton) != nullptr) {
      // The stored value is a button's name; that button is selected, and an empty or unknown name
      // leaves the group unchanged.
      if (!value.empty())
        if (auto* radio = wxDynamicCast(FindControl(value), wxRadioButton)) radio->SetValue(true);
    } else if (auto* check = wxDynamicCast(b.control, wxCheckBox)) {
      // Only the exact text "TRUE" checks the box, matching what SaveControls writes.
      check->SetValue(value == "TRUE");
    } else if (auto* choice = wxDynamicCast(b.control, wxChoice)) {
      // Case-sensitive match; an entry not in the list keeps the current selection.
      const int index = choice->FindString(value, true);
      if (index != wxNOT_FOUND) choice->SetSelection(index);
    } else if (auto* label = wxDynamicCast(b.control, wxStaticText)) {
      label->SetLabel(value);
    } else {
      return -1;
    }
  }
  return 0;
}

int WXUIEngine::SaveControls() {
  // With no provider nothing is saved, yet 0 is returned.
  if (provider_ == nullptr) return 0;
  for (const Binding& b : bindings_) {
    if (b.control == nullptr) {
      // Commands are sent before the skip test, so their skip byte has no effect here.
      provider_->SetValue(b.item, kInvokeBatchSaving);
      continue;
    }
    // The skip byte is read at save time, so its current value decides.
    if (b.skip != nullptr && *b.skip != 0) continue;
    if (auto* text = wxDynamicCast(b.control, wxTextCtrl)) {
      provider_->SetValue(b.item, Narrow(text->GetValue()));
    } else if (auto* spin = wxDynamicCast(b.control, wxSpinCtrl)) {
      provider_->SetValue(b.item, Narrow(wxString::Format("%d", spin->GetValue())));
    } else if (auto* slider = wxDynamicCast(b.control, wxSlider)) {
      provider_->SetValue(b.item, Narrow(wxString::Format("%d", slider->GetValue())));
    } else if (wxDynamicCast(b.control, wxRadioButton) != nullptr) {
      // The first checked button in names is saved by its name; if none is checked, nothing is
      // written for the item.
      for (const wxString& name : Split(b.names)) {
        auto* radio = wxDynamicCast(FindControl(name), wxRadioButton);
        if (radio != nullptr && radio->GetValue()) {
          provider_->SetValue(b.item, Narrow(name));
          break;
        }
      }
    } else if (auto* check = wxDynamicCast(b.control, wxCheckBox)) {
      provider_->SetValue(b.item, check->GetValue() ? "TRUE" : "FALSE");
    } else if (auto* label = wxDynamicCast(b.control, wxStaticText)) {
      provider_->SetValue(b.item, Narrow(label->GetLabel()));
    } else if (auto* choice = wxDynamicCast(b.control, wxChoice)) {
      // An empty text when nothing is selected.
      provider_->SetValue(b.item, Narrow(choice->GetStringSelection()));
    } else if (auto* date = wxDynamicCast(b.control, wxDatePickerCtrl)) {
      // Saved as a four-digit year, a two-digit month and a two-digit day, separated by slashes.
      provider_->SetValue(b.item, Narrow(date->GetValue().Format("%Y/%m/%d")));
    }
  }
  return 0;
}

// Ownership moves into restrictions_; the engine pointer lets the restriction read controls by
// name.
int WXUIEngine::AddRestriction(CRestrictBase* restriction) {
  if (restriction == nullptr) return -1;
  restriction->SetEngine(this);
  restrictions_.emplace_back(restriction);
  return 0;
}

// Skipped checks count as passed; the first failure shows its message and stops, so at most one
// box appears per call.
int WXUIEngine::CheckRestrictions() {
  for (auto& r : restrictions_) {
    if (r->Skipped()) continue;
    if (!r->Check()) {
      r->ShowError();
      return -1;
    }
  }
  return 0;
}

// SaveControls runs only after every active restriction has passed.
int WXUIEngine::ValidateAndSave() {
  if (CheckRestrictions() != 0) return -1;
  SaveControls();
  return 0;
}

// Only stored; nothing changes on screen until ApplyLinkRules runs.
void WXUIEngine::RegisterLinkRule(int mode, const wxString& source, const wxString& targets, int action) {
  rules_.push_back({source, targets, mode, action});
}

// Rules are applied in order. A source that is unknown or not a check box, radio button or choice
// ends the pass with -1, and the rules after it are not applied.
int WXUIEngine::ApplyLinkRules() {
  for (const LinkRule& rule : rules_) {
    const std::vector<wxString> source = Split(rule.source);
    wxWindow* control = source.empty() ? nullptr : FindControl(source[0]);
    bool on;
    if (auto* check = wxDynamicCast(control, wxCheckBox)) {
      on = check->GetValue();
    } else if (auto* radio = wxDynamicCast(control, wxRadioButton)) {
      on = radio->GetValue();
    } else if (auto* choice = wxDynamicCast(control, wxChoice)) {
      const wxString selected = choice->GetStringSelection();
      on = false;
      // A choice counts as on when its selection equals any part after the first; e.g. source
      // "c|x|y" is on for "x" or "y".
      for (size_t i = 1; i < source.size(); ++i) on = on || source[i] == selected;
    } else {
      return -1;
    }
    // Mode 2 inverts the state; any other mode lets the targets follow it.
    const bool targets_on = rule.mode == 2 ? !on : on;
    for (const wxString& name : Split(rule.targets)) {
      wxWindow* target = FindControl(name);
      // Unknown target names are passed over, and the rest of the rule still applies.
      if (target == nullptr) continue;
      if (rule.action == 1) {
        target->Show(targets_on);
        // The page is laid out again after each show or hide so the sizers reflow; action values
        // other than 1 and 2 change nothing.
        window_->Layout();
      } else if (rule.action == 2) {
        target->Enable(targets_on);
      }
    }
  }
  return 0;
}

wxWindow* WXUIEngine::FindControl(const wxString& name) const {
  // wxID_ANY instead of a fresh identifier tells an unknown name apart.
  const int id = wxXmlResource::GetXRCID(name, wxID_ANY);
  if (id == wxID_ANY) {
    wxLogTrace("snav", "WXUIEngine: Invalid Control : %s", name);
    return nullptr;
  }
  // Null also when the engine has no window or the window holds no control with that identifier.
  return window_ != nullptr ? window_->FindWindow(id) : nullptr;
}

// Text control: its value; choice: its selection; spin control: its number; otherwise its label;
// "" when not found.
wxString WXUIEngine::GetControlText(const wxString& name) const {
  wxWindow* control = FindControl(name);
  if (control == nullptr) return wxString();
  if (auto* text = wxDynamicCast(control, wxTextCtrl)) return text->GetValue();
  if (auto* choice = wxDynamicCast(control, wxChoice)) return choice->GetStringSelection();
  if (auto* spin = wxDynamicCast(control, wxSpinCtrl)) return wxString::Format("%d", spin->GetValue());
  return control->GetLabel();
}

void WXUIEngine::SetControlLabel(const wxString& name, const wxString& text) {
  if (wxWindow* control = FindControl(name)) control->SetLabel(text);
}

wxString WXUIEngine::GetControlLabel(const wxString& name) const {
  wxWindow* control = FindControl(name);
  return control != nullptr ? control->GetLabel() : wxString();
}

bool WXUIEngine::IsControlChecked(const wxString& name) const {
  wxWindow* control = FindControl(name);
  if (auto* check = wxDynamicCast(control, wxCheckBox)) return check->GetValue();
  if (auto* radio = wxDynamicCast(control, wxRadioButton)) return radio->GetValue();
  // False for an unknown name and for any other control type.
  return false;
}

// Only text controls take a limit; false for anything else.
bool WXUIEngine::SetControlMaxLength(const wxString& name, unsigned long length) {
  auto* text = wxDynamicCast(FindControl(name), wxTextCtrl);
  if (text == nullptr) return false;
  text->SetMaxLength(length);
  return true;
}

int LoadBitmap(const wxString& name, wxBitmapType type, wxBitmap& bitmap) {
  // "memory:" anywhere in the name takes this path; only here is type used, while disk files are
  // loaded with wxBITMAP_TYPE_ANY.
  if (name.Contains("memory:")) {
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile(name));
    if (!file || file->GetStream() == nullptr) return -1;
    wxImage image(*file->GetStream(), type);
    if (!image.IsOk()) return -1;
    bitmap = wxBitmap(image);
    return 0;
  }
  return bitmap.LoadFile(name, wxBITMAP_TYPE_ANY) ? 0 : -1;
}

int AppendNarrowText(wxString& wide, const char* narrow) {
  if (narrow == nullptr) return -1;
  // wxConvLibc converts with the current C locale.
  wide += wxString(narrow, wxConvLibc);
  return 0;
}

int CopyToFixedText(const wxString& wide, char* destination, size_t capacity) {
  const wxCharBuffer narrow = wide.mb_str(wxConvLibc);
  const size_t length = narrow.length();
  // The NUL needs one byte more: 5 narrow bytes need a capacity of 6, and a capacity of 5 gives
  // -1.
  if (destination == nullptr || length + 1 > capacity) return -1;
  std::memcpy(destination, narrow.data(), length);
  destination[length] = '\0';
  return 0;
}
