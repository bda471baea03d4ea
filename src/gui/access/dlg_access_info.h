#pragma once

#include <wx/dialog.h>
#include <wx/font.h>

#include <functional>
#include <memory>

#include "session/access_info.h"

class WXUIEngine;
namespace session {
class CServerKeeper;
}

// What the dialog needs of the application; the app fills it, tests fill
// their own.
struct AccessDialogContext {
  const wxFont* title_font = nullptr;
  const wxFont* subtitle_font = nullptr;
  // The PC's network analysis (the network type as the main dialog's choice has it).
  session::NetworkFacts network;
};

// How to reach the device from home, from the Internet and with a streaming
// player, with a warning for each way, the device's status on demand, and the
// exports to the desktop and to the favourites.
// Note: UI thread only; building the information blocks on the device.
class CZN4DlgAccessInfo : public wxDialog {
 public:
  // Reads the device through the keeper (status pages, public address); the
  // advanced panel reads it again each time it opens.
  CZN4DlgAccessInfo(wxWindow* parent, const AccessDialogContext& context, session::CServerKeeper* keeper);
  // Information built elsewhere; the advanced panel's texts come from `status`.
  using StatusReader = std::function<session::AccessStatusTexts(const session::AccessInfo&)>;
  CZN4DlgAccessInfo(wxWindow* parent, const AccessDialogContext& context, session::AccessInfo info,
                    StatusReader status);
  ~CZN4DlgAccessInfo() override;

  // Puts the three entries on the links and warning buttons.
  void FillLinks();
  void ToggleAdvancedInfo();
  // 0, or -1 after telling the user why nothing was written.
  int ExportToDesktop();
  int AddToFavorites();
  // 0 home, 1 Internet, 2 stream.
  void ShowWarning(int which);
  void OpenLink(int which);

  bool AdvancedShown() const { return advanced_shown_; }
  const session::AccessInfo& Info() const { return info_; }

  // How links open (wxLaunchDefaultBrowser) and whether the desktop has a
  // program for a scheme (GIO); tests replace them.
  using LinkOpener = std::function<bool(const wxString& url)>;
  using SchemeHandlerProbe = std::function<bool(const wxString& scheme)>;
  static void SetLinkOpener(LinkOpener opener);
  // Opens an address as the links do (the opener tests set).
  static bool OpenAddress(const wxString& url);
  static void SetSchemeHandlerProbe(SchemeHandlerProbe probe);

 private:
  // At least as large as the sizer needs with the texts shown now.
  void GrowToContent();
  void Init(wxWindow* parent);
  void DrawTitle();
  const session::AccessEntry& Entry(int which) const;
  // The address could not be handed to a program: say so, keep it on the clipboard.
  void OfferAddress(const wxString& message, const wxString& url);

  AccessDialogContext context_;
  session::CServerKeeper* keeper_ = nullptr;
  session::AccessInfo info_;
  StatusReader status_;
  std::unique_ptr<WXUIEngine> engine_;
  bool advanced_shown_ = false;
};

// Writes an export into the desktop or the favourites folder and tells the
// user where it went or why not: 0, or -1.
enum class AccessExport { kDesktop, kFavorites };
int ExportAccess(wxWindow* parent, AccessExport where,
                 const std::function<session::ExportResult(const std::string& folder)>& write);

// Builds the dialog under a busy message, shows it modally and destroys it;
// for the main dialog and for the setup dialog after a successful apply.
void ShowAccessInformation(wxWindow* parent, const AccessDialogContext& context, session::CServerKeeper* keeper);
