#pragma once

#include <wx/dataview.h>
#include <wx/dialog.h>

#include "session/access_info.h"

// How another maker's camera is reached: its web page and each stream's RTSP
// address in a table, to open, copy, put on the desktop as a page or add to
// the favourites as links.
// Note: UI thread only.
class CDlgCameraAccess : public wxDialog {
 public:
  CDlgCameraAccess(wxWindow* parent, session::CameraAccess access);

  // The selected row's address: opened, or copied to the clipboard.
  void OpenSelected();
  void CopySelected();
  // 0, or -1 after telling the user why nothing was written.
  int ExportToDesktop();
  int AddToFavorites();

  wxDataViewListCtrl* Table() const { return table_; }
  const session::CameraAccess& Access() const { return access_; }

 private:
  // The selected row, else the first (the web page).
  const session::AccessLink& Selected() const;

  session::CameraAccess access_;
  wxDataViewListCtrl* table_ = nullptr;
};

// The camera's access information from the keeper's model, shown modally.
namespace session {
class CServerKeeper;
}
void ShowCameraAccess(wxWindow* parent, const session::CServerKeeper& keeper);
