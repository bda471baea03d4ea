/*
 * Each CRestrict class checks the text of one named control, fetched through the engine and
 * converted to UTF-8, against one of the session's value rules. CRestrictBase holds the control
 * name, message and title. ShowError shows that message in a box, and Value and ValueOf read
 * control texts.
 */
#include "gui/common/restrict.h"

#include <wx/tokenzr.h>

#include "gui/common/message_box.h"
#include "gui/common/ui_engine.h"
#include "session/value_rules.h"

namespace {
std::string U8(const wxString& text) { return text.utf8_string(); }
}  // namespace

// A null control name becomes an empty string, which avoids building a std::string from null.
CRestrictBase::CRestrictBase(const char* control, const wxString& message, const wxString& title,
                             const uint8_t* skip)
    : skip_(skip), message_(message), title_(title), control_(control != nullptr ? control : "") {}

int CRestrictBase::ShowError() {
  gui::ShowMessageBox(message_, title_, wxOK | wxCENTRE);
  // Returns 0 whatever the box returns.
  return 0;
}

wxString CRestrictBase::Value() const { return ValueOf(control_); }

wxString CRestrictBase::ValueOf(const std::string& control) const {
  // With no engine the text is empty, so every rule then judges an empty value.
  return engine_ != nullptr ? engine_->GetControlText(wxString::FromUTF8(control)) : wxString();
}

CRestrictIPFormat::CRestrictIPFormat(const char* control, const wxString& message, const wxString& title,
                                     const uint8_t* skip, uint8_t empty_allowed)
    : CRestrictBase(control, message, title, skip), empty_allowed_(empty_allowed) {}

// Any nonzero empty_allowed_ lets an empty text pass.
bool CRestrictIPFormat::Check() {
  return session::rules::IPFormatOk(U8(Value()), empty_allowed_ != 0);
}

bool CRestrictEmailFormat::Check() { return session::rules::EmailFormatOk(U8(Value())); }
bool CRestrictHostname::Check() { return session::rules::HostnameOk(U8(Value())); }

bool CRestrictNetworkHostname::Check() { return session::rules::NetworkHostnameOk(U8(Value())); }

CRestrictLength::CRestrictLength(const char* control, const wxString& message, const wxString& title,
                                 const uint8_t* skip, unsigned minimum, unsigned maximum, bool utf8)
    : CRestrictBase(control, message, title, skip), minimum_(minimum), maximum_(maximum), utf8_(utf8) {}

bool CRestrictLength::Check() {
  // The PC's code page on Linux is UTF-8, so both counts are the UTF-8 bytes.
  (void)utf8_;
  // The bounds are passed on as given, and LengthOk judges the length of the UTF-8 text against
  // them.
  return session::rules::LengthOk(U8(Value()), minimum_, maximum_);
}

CRestrictEqual::CRestrictEqual(const char* control, const wxString& message, const wxString& title,
                               const uint8_t* skip, const char* other)
    : CRestrictBase(control, message, title, skip), other_(other != nullptr ? other : "") {}

// The raw texts are compared, so they must match exactly, case and spaces included.
bool CRestrictEqual::Check() { return Value() == ValueOf(other_); }
bool CRestrictNonEqual::Check() { return Value() != ValueOf(other_); }
bool CRestrictTimeFormat::Check() { return session::rules::TimeFormatOk(U8(Value())); }
bool CRestrictORNXPassword::Check() { return session::rules::PasswordOk(U8(Value())); }

bool CRestrictWPAKey::Check() {
  return session::rules::WPAKeyOk(U8(Value()));
}

CRestrictWEPKey::CRestrictWEPKey(const char* control, const wxString& message, const wxString& title,
                                 const uint8_t* skip, const int* key_length, const int* key_format)
    : CRestrictBase(control, message, title, skip), key_length_(key_length), key_format_(key_format) {}

bool CRestrictWEPKey::Check() {
  // A null pointer passes -1 to the rule. Otherwise the int is read at each Check, so changes made
  // to it after construction count.
  const int length = key_length_ != nullptr ? *key_length_ : -1;
  const int format = key_format_ != nullptr ? *key_format_ : -1;
  return session::rules::WEPKeyOk(U8(Value()), length, format);
}

bool CRestrictSSID::Check() { return session::rules::SSIDOk(U8(Value())); }

CRestrictValue::CRestrictValue(const char* control, const wxString& message, const wxString& title,
                               const uint8_t* skip, int32_t minimum, int32_t maximum, unsigned mode,
                               const wxString& values)
    : CRestrictBase(control, message, title, skip), minimum_(minimum), maximum_(maximum), mode_(mode),
      values_(values) {
  // For kAnythingBut the given bounds are dropped, and ValueOk receives 0 and 0 with the mode and
  // the list.
  if (mode_ == kAnythingBut) minimum_ = maximum_ = 0;
}

// values_ reaches the rule as UTF-8 together with the mode and the bounds.
bool CRestrictValue::Check() { return session::rules::ValueOk(U8(Value()), minimum_, maximum_, mode_, U8(values_)); }
