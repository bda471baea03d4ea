#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/dataview.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"
#include "discovery/device_registry.h"
#include "gui/app/dlg_doctor.h"
#include "netenv/netenv_detector.h"

class CConnectWait;
class CZN4App;
class GuiInteraction;

// What the list's State column says of a device.
enum class DeviceState {
  kOk,
  kSharedAddress,  // another listed device answers with the same address
  kPcAddress,      // the device uses one of the PC's own addresses
  kOtherSubnet,    // neither link-local nor inside a subnet of the adapter it answered on (of the PC when unknown)
};

// One row of the list as the states see it.
struct ListedDevice {
  std::string mac;      // "00-02-D1-11-22-33"
  std::string address;  // dotted text
  unsigned arrival_ifindex = 0;  // the adapter its answer came in on, 0 when unknown
};

// The state of each row, in row order; pc: the PC's adapters and their
// subnets (without any address, nobody is outside).
std::vector<DeviceState> DeviceStates(const std::vector<ListedDevice>& rows, const AdapterTable& pc);

// The State column's text: "Address conflict", "Other subnet", "" (translated).
wxString DeviceStateText(DeviceState state);

// What a marked row's tool tip says: what the mark means and what to do.
struct DeviceStateFacts {
  DeviceState state = DeviceState::kOk;
  wxString address;  // the row's address
  wxString reach;    // how the wizard reached it, when it needed a temporary address
};
// "" for a device without a mark.
wxString DeviceStateTip(const DeviceStateFacts& facts);

// The device list: a native table (rows of MAC, IP Address, Model, State)
// that screen readers read cell by cell; rows are addressed by their shown
// order.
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
  // The buttons of the left column, in their order; a button not named is off.
  struct Buttons {
    bool smart_setup = false;
    bool manual_setup = false;
    bool refresh = false;
    bool access_info = false;
    bool upgrade = false;
    bool restore = false;
  };
  void EnableButtons(const Buttons& on);

  void RefreshDevices();
  void ManualSetup(bool smart);
  void AccessInformation();
  void FirmwareUpgrade();
  void RestoreDefault();
  void OpenWebPage();
  void SortByColumn(int column);
  void ToggleMoreOptions();
  // "Device not listed?": the doctor on a worker thread, then its findings.
  void ExplainMissingDevices();

  // The tool tip of a row: what its State mark means; "" when unmarked.
  wxString RowTip(long row) const;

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

  // What "Device not listed?" runs; an empty function restores the real doctor.
  static void SetDoctorRunner(DoctorRunner runner);

  // The keeper of the running action for the record, or nullptr; the
  // connecting window waits meanwhile and may be cancelled.
  session::CServerKeeper* ConnectKeeper(const FoundDevice& record);
  // The same for another maker's camera, logged in through ONVIF.
  session::CServerKeeper* ConnectOnvifKeeper(const devaccess::onvif::DiscoveredDevice& camera);

 private:
  // A temporary address for a device outside its adapter's subnets, and a line that says so.
  void ReachDevice(const FoundDevice& record);
  // What the setup dialog knows of a camera: its address, port, model and MAC.
  static FoundDevice RecordOfCamera(const session::CServerKeeper& keeper);
  void ShowReachText(const wxString& text);
  void OnDeviceAdded(wxCommandEvent& event);
  void OnDeviceUpdated(wxCommandEvent& event);
  void OnOnvifAdded(wxCommandEvent& event);
  CDeviceListCtrl* CreateDeviceList();
  void OnSelectionChanged(wxDataViewEvent& event);
  void OnKey(wxKeyEvent& event);
  void UpdateButtons();
  std::optional<FoundDevice> RecordOfRow(long row) const;
  // The ONVIF camera of a row (one without a MAC), else nothing.
  std::optional<devaccess::onvif::DiscoveredDevice> OnvifRecordOfRow(long row) const;
  std::vector<long> SelectedRows() const;
  void ShowSortArrow(int column, bool ascending);
  void DrawTitle();
  // The State column after rows came, moved or changed their address.
  void UpdateStates();
  // Lets the list answer tool tip queries row by row (RowTip).
  void ShowRowTips();

  CZN4App& app_;
  CDeviceListCtrl* list_ = nullptr;
  wxBitmap arrow_up_, arrow_down_, banner_;
  bool smart_setup_ = false;
  bool advanced_shown_ = false;
  bool sort_ascending_[5] = {false, false, false, false, false};
  std::vector<DeviceState> row_states_;
  std::unique_ptr<GuiInteraction> interaction_;
  std::unique_ptr<CConnectWait> connect_wait_;
  // The record the running action's keeper points into.
  std::unique_ptr<FoundDevice> action_record_;
};
