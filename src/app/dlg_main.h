#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/dataview.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "discovery/device_registry.h"

class CZN4App;
class GuiInteraction;

// The device list: a native table (rows of MAC, IP Address, Model) that
// screen readers read cell by cell; rows are addressed by their shown order.
class CDeviceListCtrl : public wxDataViewListCtrl {
 public:
  using wxDataViewListCtrl::wxDataViewListCtrl;
  wxString GetItemText(long row, int column = 0) const {
    return row >= 0 && row < static_cast<long>(GetItemCount()) ? GetTextValue(row, column) : wxString();
  }
};
namespace session {
class CServerKeeper;
class Interaction;
struct ConnectParams;
}

// The device list and the actions on the selected devices.
// Note: UI thread only.
class CZN4DlgMain : public wxDialog {
 public:
  explicit CZN4DlgMain(CZN4App& app);
  ~CZN4DlgMain() override;

  // Hides the advanced panel; 0.
  int InitPanels();
  void EnableButtons(bool smart_setup, bool manual_setup, bool refresh, bool access_info, bool upgrade,
                     bool restore);

  void RefreshDevices();
  void ManualSetup(bool smart);
  void AccessInformation();
  void FirmwareUpgrade();
  void RestoreDefault();
  void OpenWebPage();
  void SortByColumn(int column);
  void ToggleMoreOptions();

  // The records of the selected rows, in row order.
  std::vector<FoundDevice> SelectedRecords() const;
  CDeviceListCtrl* List() const { return list_; }
  bool AdvancedShown() const { return advanced_shown_; }

  // How pages are opened; tests replace it.
  using BrowserLauncher = std::function<bool(const wxString& url)>;
  static void SetBrowserLauncher(BrowserLauncher launcher);

  // How an action connects its keeper (nullptr: the connect procedure has
  // told the user why); tests connect to devices of their own. An empty
  // function restores the real connect.
  using KeeperConnector =
      std::function<session::CServerKeeper*(const session::ConnectParams& params, session::Interaction& ui)>;
  static void SetKeeperConnector(KeeperConnector connector);

  // The keeper of the running action for the record, or nullptr.
  session::CServerKeeper* ConnectKeeper(const FoundDevice& record);

 private:
  void OnDeviceAdded(wxCommandEvent& event);
  void OnDeviceUpdated(wxCommandEvent& event);
  CDeviceListCtrl* CreateDeviceList();
  void OnSelectionChanged(wxDataViewEvent& event);
  void OnKey(wxKeyEvent& event);
  void UpdateButtons();
  std::optional<FoundDevice> RecordOfRow(long row) const;
  std::vector<long> SelectedRows() const;
  void ShowSortArrow(int column, bool ascending);
  void DrawTitle();

  CZN4App& app_;
  CDeviceListCtrl* list_ = nullptr;
  wxBitmap arrow_up_, arrow_down_, banner_;
  bool smart_setup_ = false;
  bool advanced_shown_ = false;
  bool sort_ascending_[3] = {false, false, false};
  std::unique_ptr<GuiInteraction> interaction_;
  // The record the running action's keeper points into.
  std::unique_ptr<FoundDevice> action_record_;
};
