#include "gui/common/accessibility.h"

#include <wx/bmpbuttn.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/datectrl.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/window.h>

#include <algorithm>
#include <set>
#include <vector>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace gui {
namespace {

// Resource names: "m_" and the control kind ("m_btnNext"), or a dialog's,
// panel's or plain button's resource name ("dlgMain", "pnlSystem", "btnCancel").
bool IsResourceName(const wxString& name) {
  if (name.StartsWith("m_")) return true;
  for (const char* prefix : {"dlg", "pnl", "btn"})
    if (name.StartsWith(prefix) && name.length() > 3 && wxIsupper(name[3])) return true;
  return false;
}

// Composite controls whose typing happens in a text field inside them.
bool HasInnerText(wxWindow* w) {
  return dynamic_cast<wxDatePickerCtrl*>(w) != nullptr || dynamic_cast<wxTimePickerCtrl*>(w) != nullptr ||
         dynamic_cast<wxComboCtrl*>(w) != nullptr;
}

// Controls the user types into or picks from: named by the label before them.
bool IsField(wxWindow* w) {
  return dynamic_cast<wxTextCtrl*>(w) != nullptr || dynamic_cast<wxSpinCtrl*>(w) != nullptr ||
         dynamic_cast<wxSpinCtrlDouble*>(w) != nullptr || dynamic_cast<wxChoice*>(w) != nullptr ||
         dynamic_cast<wxListBox*>(w) != nullptr || dynamic_cast<wxSlider*>(w) != nullptr ||
         dynamic_cast<wxGauge*>(w) != nullptr || dynamic_cast<wxDataViewCtrl*>(w) != nullptr || HasInnerText(w);
}

// Windows whose children are parts of the control, not controls of their own.
bool IsComposite(wxWindow* w) {
  return dynamic_cast<wxControl*>(w) != nullptr && dynamic_cast<wxBookCtrlBase*>(w) == nullptr &&
         dynamic_cast<wxStaticBox*>(w) == nullptr;
}

wxTextCtrl* InnerText(wxWindow* w) {
  for (wxWindow* child : w->GetChildren()) {
    if (auto* text = dynamic_cast<wxTextCtrl*>(child)) return text;
    if (wxTextCtrl* text = InnerText(child)) return text;
  }
  return nullptr;
}

// The windows of a dialog in the order the user reads them: sizer order,
// then children that no sizer places.
void Flatten(wxWindow* window, std::vector<wxWindow*>& order, std::set<wxWindow*>& seen);

void FlattenSizer(wxSizer* sizer, std::vector<wxWindow*>& order, std::set<wxWindow*>& seen) {
  if (auto* box = dynamic_cast<wxStaticBoxSizer*>(sizer)) {
    if (seen.insert(box->GetStaticBox()).second) order.push_back(box->GetStaticBox());
  }
  for (wxSizerItem* item : sizer->GetChildren()) {
    if (item->IsWindow()) {
      Flatten(item->GetWindow(), order, seen);
    } else if (item->IsSizer()) {
      FlattenSizer(item->GetSizer(), order, seen);
    }
  }
}

void Flatten(wxWindow* window, std::vector<wxWindow*>& order, std::set<wxWindow*>& seen) {
  if (!seen.insert(window).second) return;
  order.push_back(window);
  if (IsComposite(window)) return;
  if (wxSizer* sizer = window->GetSizer()) FlattenSizer(sizer, order, seen);
  for (wxWindow* child : window->GetChildren())
    if (!child->IsTopLevel()) Flatten(child, order, seen);
}

// The static text right before a field; a field first in a static box takes
// the box's label.
wxWindow* LabelOf(wxWindow* field, const std::vector<wxWindow*>& order) {
  const auto at = std::find(order.begin(), order.end(), field);
  if (at == order.end()) return nullptr;
  for (auto it = std::make_reverse_iterator(at); it != order.rend(); ++it) {
    wxWindow* w = *it;
    if (!w->IsShown() || dynamic_cast<wxStaticBitmap*>(w) != nullptr || dynamic_cast<wxStaticLine*>(w) != nullptr)
      continue;
    if (auto* text = dynamic_cast<wxStaticText*>(w)) return text->GetLabelText().Strip(wxString::both).empty() ? nullptr : w;
    if (dynamic_cast<wxStaticBox*>(w) != nullptr) return w;
    return nullptr;
  }
  return nullptr;
}

wxString LabelText(wxWindow* label) {
  wxString text = wxControl::RemoveMnemonics(label->GetLabel());
  text.Trim(true).Trim(false);
  return text;
}

#ifdef __WXGTK__

// The widget that the accessibility tree shows for the control: the entry
// inside composite fields, the tree view inside the data view's scroller.
GtkWidget* AccessibleWidget(wxWindow* w) {
  if (auto* view = dynamic_cast<wxDataViewCtrl*>(w)) return view->GtkGetTreeView();
  if (HasInnerText(w)) {
    if (wxTextCtrl* text = InnerText(w)) return text->GetConnectWidget();
  }
  if (dynamic_cast<wxTextCtrl*>(w) != nullptr) return w->GetConnectWidget();
  return static_cast<GtkWidget*>(w->GetHandle());
}

AtkObject* AccessibleOf(wxWindow* w) {
  GtkWidget* widget = AccessibleWidget(w);
  return widget != nullptr && GTK_IS_WIDGET(widget) ? gtk_widget_get_accessible(widget) : nullptr;
}

void Describe(wxWindow* w, const std::vector<wxWindow*>& order) {
  AtkObject* accessible = AccessibleOf(w);
  if (accessible == nullptr) return;
  const wxString name = w->GetName();
  if (IsResourceName(name)) atk_object_set_description(accessible, name.utf8_str());

  wxString label;
  if (IsField(w)) {
    if (wxWindow* label_window = LabelOf(w, order)) {
      label = LabelText(label_window);
      if (AtkObject* label_accessible = AccessibleOf(label_window)) {
        atk_object_add_relationship(accessible, ATK_RELATION_LABELLED_BY, label_accessible);
        atk_object_add_relationship(label_accessible, ATK_RELATION_LABEL_FOR, accessible);
      }
    }
    // Without a label beside it, the tool tip is what a user learns of it.
    if (label.empty()) label = w->GetToolTipText();
  } else if (dynamic_cast<wxBitmapButton*>(w) != nullptr) {
    label = wxControl::RemoveMnemonics(w->GetLabel());
    if (label.empty()) label = w->GetToolTipText();
  }
  // Buttons, check boxes, texts and tabs: GTK names them by their label and
  // keeps the name in step when the label changes.
  label.Trim(true).Trim(false);
  if (!label.empty()) atk_object_set_name(accessible, label.utf8_str());
}

#else

void Describe(wxWindow*, const std::vector<wxWindow*>&) {}

#endif

}  // namespace

AccessibleText AccessibleTextOf(wxWindow* control) {
  AccessibleText text;
#ifdef __WXGTK__
  auto FromUTF8 = [](const char* s) { return s != nullptr ? wxString::FromUTF8(s) : wxString(); };
  AtkObject* accessible = control != nullptr ? AccessibleOf(control) : nullptr;
  if (accessible == nullptr) return text;
  text.name = FromUTF8(atk_object_get_name(accessible));
  text.description = FromUTF8(atk_object_get_description(accessible));
  AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
  if (AtkRelation* by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    GPtrArray* targets = atk_relation_get_target(by);
    if (targets != nullptr && targets->len > 0)
      text.labelled_by = FromUTF8(atk_object_get_name(static_cast<AtkObject*>(g_ptr_array_index(targets, 0))));
  }
  g_object_unref(relations);
#else
  (void)control;
#endif
  return text;
}

void NameAccessible(wxWindow* control, const wxString& name) {
#ifdef __WXGTK__
  if (AtkObject* accessible = control != nullptr ? AccessibleOf(control) : nullptr)
    atk_object_set_name(accessible, name.utf8_str());
#else
  (void)control;
  (void)name;
#endif
}

void MakeAccessible(wxWindow* root) {
  if (root == nullptr) return;
  std::vector<wxWindow*> order;
  std::set<wxWindow*> seen;
  Flatten(root, order, seen);
  for (wxWindow* w : order) Describe(w, order);
}

}  // namespace gui
