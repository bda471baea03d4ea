#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRestrictBase;

// Moves values between the controls and the settings model, as texts, by
// binding number.
class IDataProvider {
 public:
  virtual int32_t SetValue(int item, const std::string& text) = 0;
  virtual std::string GetValue(int item) = 0;
  virtual ~IDataProvider() = default;
};

// Binds the controls of one page to numbered settings items of a data
// provider, checks the page's restrictions, and shows, hides, enables or
// disables dependent controls.
// Note: UI thread only.
class WXUIEngine {
 public:
  explicit WXUIEngine(wxWindow* window);
  ~WXUIEngine();
  WXUIEngine(const WXUIEngine&) = delete;
  WXUIEngine& operator=(const WXUIEngine&) = delete;

  int SetDataProvider(IDataProvider* provider);

  // skip: while it points to a non-zero byte the binding is not saved.
  int BindControl(int item, wxWindow* control, const uint8_t* skip = nullptr);
  // names: the group's radio buttons joined with "|"; the value is the selected one's name.
  int BindRadioGroup(int item, wxWindow* first, const wxString& names, const uint8_t* skip = nullptr);
  // Saving calls SetValue(item, "INVOKE BATCH SAVING") at this point of the list.
  int BindCommand(int item, const uint8_t* skip = nullptr);

  int LoadControls();
  int SaveControls();

  // Takes ownership; -1 for none.
  int AddRestriction(CRestrictBase* restriction);
  // Shows the first failing restriction's message; 0 or -1.
  int CheckRestrictions();
  int ValidateAndSave();

  // mode 1: targets follow the source, 2: inverse; action 1: show/hide, 2: enable/disable.
  // source: the deciding control's name, then for a choice the entries that count as on.
  void RegisterLinkRule(int mode, const wxString& source, const wxString& targets, int action);
  int ApplyLinkRules();

  wxWindow* FindControl(const wxString& name) const;
  wxString GetControlText(const wxString& name) const;
  void SetControlLabel(const wxString& name, const wxString& text);
  wxString GetControlLabel(const wxString& name) const;
  bool IsControlChecked(const wxString& name) const;
  bool SetControlMaxLength(const wxString& name, unsigned long length);

  wxWindow* Window() const { return window_; }

 private:
  struct Binding {
    int item;
    wxWindow* control;
    wxString names;
    const uint8_t* skip;
  };
  struct LinkRule {
    wxString source;
    wxString targets;
    int mode;
    int action;
  };

  wxWindow* window_;
  IDataProvider* provider_ = nullptr;
  std::vector<Binding> bindings_;
  std::vector<std::unique_ptr<CRestrictBase>> restrictions_;
  std::vector<LinkRule> rules_;
};

// "memory:..." names are read through the file system with the given type,
// other names from disk with the type detected. 0 or -1.
int LoadBitmap(const wxString& name, wxBitmapType type, wxBitmap& bitmap);

// Appends the narrow text (program's default conversion); -1 for null.
int AppendNarrowText(wxString& wide, const char* narrow);
// Copies the text, converted to narrow, with its terminating NUL; -1 (and
// nothing copied) when it does not fit.
int CopyToFixedText(const wxString& wide, char* destination, size_t capacity);
