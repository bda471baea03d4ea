/*
 * Declares the input checks a page registers with WXUIEngine::AddRestriction. The engine hands
 * itself to each check through SetEngine, so Value and ValueOf can read control texts by name.
 * CheckRestrictions skips any check whose skip byte is set, calls Check on the rest, and calls
 * ShowError on the first one that fails. Subclasses add their own parameters: bounds, a second
 * control's name, or pointers to the page's current key settings.
 */
#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

class WXUIEngine;

// One input check on a named control of a page; the engine runs them in
// registration order before it saves the page.
class CRestrictBase : public wxObject {
 public:
  // skip is held as a pointer, not copied, so the byte must outlive the check; a null skip means
  // the check always runs.
  CRestrictBase(const char* control, const wxString& message, const wxString& title, const uint8_t* skip);
  ~CRestrictBase() override = default;

  // Returns false when the control's text fails; the engine then calls ShowError and runs no later
  // check.
  virtual bool Check() = 0;
  // The message in an OK box centred on the screen; returns 0.
  virtual int ShowError();

  // Read at each call, so a page can switch a check on or off between runs by changing the byte;
  // null never skips.
  bool Skipped() const { return skip_ != nullptr && *skip_ != 0; }
  // Called by WXUIEngine::AddRestriction; until then engine_ stays null.
  void SetEngine(WXUIEngine* engine) { engine_ = engine; }
  const wxString& Message() const { return message_; }

 protected:
  // The control's current text, "" when the page has no such control.
  wxString Value() const;
  wxString ValueOf(const std::string& control) const;

  // Not owned: points into the page's state.
  const uint8_t* skip_;
  wxString message_;
  wxString title_;
  WXUIEngine* engine_ = nullptr;
  // The control whose text is checked, stored by name rather than as a window.
  std::string control_;
};

class CRestrictIPFormat : public CRestrictBase {
 public:
  CRestrictIPFormat(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                    uint8_t empty_allowed);
  bool Check() override;

 private:
  // The byte passed to the constructor as empty_allowed.
  uint8_t empty_allowed_;
};

class CRestrictEmailFormat : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictHostname : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictNetworkHostname : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictLength : public CRestrictBase {
 public:
  CRestrictLength(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                  unsigned minimum, unsigned maximum, bool utf8);
  bool Check() override;

 private:
  // The limits given to the constructor; utf8_ keeps the constructor's utf8 flag.
  unsigned minimum_, maximum_;
  bool utf8_;
};

class CRestrictEqual : public CRestrictBase {
 public:
  CRestrictEqual(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                 const char* other);
  bool Check() override;

 protected:
  // The name of the second control; CRestrictNonEqual reuses it through its inherited constructor.
  std::string other_;
};

class CRestrictNonEqual : public CRestrictEqual {
 public:
  using CRestrictEqual::CRestrictEqual;
  bool Check() override;
};

class CRestrictTimeFormat : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictORNXPassword : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictWPAKey : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictWEPKey : public CRestrictBase {
 public:
  // key_length: 0 for 64 bits, 1 for 128; key_format: 0 hexadecimal, 1 ASCII.
  CRestrictWEPKey(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                  const int* key_length, const int* key_format);
  bool Check() override;

 private:
  // Pointers, so the values in force when Check runs are the ones used, not those at construction.
  const int* key_length_;
  const int* key_format_;
};

class CRestrictSSID : public CRestrictBase {
 public:
  using CRestrictBase::CRestrictBase;
  bool Check() override;
};

class CRestrictValue : public CRestrictBase {
 public:
  // The mode values a CRestrictValue can be given.
  enum : unsigned { kNoOdd = 1, kNoEven = 2, kAnythingBut = 3 };
  // values: "|"-separated texts that pass (or, with kAnythingBut, fail).
  CRestrictValue(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                 int32_t minimum, int32_t maximum, unsigned mode, const wxString& values);
  bool Check() override;

 private:
  // The range and mode given to the constructor, with values_ keeping the "|"-separated list.
  int32_t minimum_, maximum_;
  unsigned mode_;
  wxString values_;
};
