#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/icon.h>

#include <functional>
#include <memory>
#include <vector>

#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"
#include "session/interaction.h"
#include "session/upgrade_batch.h"

class wxNotebook;
class wxBookCtrlEvent;

// What the upgrade dialog needs of the application; the app fills it,
// tests fill their own. Kept here so the dialog does not depend on the app.
struct UpgradeContext {
  const wxFont* title_font = nullptr;
  const wxFont* subtitle_font = nullptr;
  ServerManagerHandle library = nullptr;
  devaccess::NetService* service = nullptr;
  // Connect prompts, retry questions and every message box; required.
  session::Interaction* interaction = nullptr;
  wxIcon icon;
  // Asks for the firmware file; an empty path means cancelled. Empty: the
  // file-open dialog.
  std::function<wxString()> choose_file;
  // How the batch reaches devices and threads (tests replace parts).
  session::UpgradeBatchEnvironment batch;
};

// Firmware upgrade of up to 16 selected devices of one model: one page per
// device, the file's choice and checks, then "Start upgrade" connects every
// device, runs one worker each behind a progress dialog and reports the
// results. The work is done by the UpgradeBatch the dialog owns.
// Note: UI thread only.
class CZN4DlgUpgrade : public wxDialog {
 public:
  CZN4DlgUpgrade(UpgradeContext context, wxWindow* parent, bool derivative_brand);
  ~CZN4DlgUpgrade() override;

  // The selected records in the main list's row order (copied).
  void SetDevices(const std::vector<FoundDevice>& devices);
  // Loads the dialog and its pages; false when the resource is missing.
  bool Prepare();

  void InitDevicePages();
  void OnDevicePageChanged(int page);
  void OnSelectFirmware();
  void OnStartUpgrade();

  session::UpgradeBatch& Batch() { return *batch_; }

 private:
  void DrawTitle();
  void SetLabelOf(wxWindow* root, const char* name, const wxString& text);

  UpgradeContext context_;
  wxWindow* parent_;
  std::unique_ptr<session::UpgradeBatch> batch_;
  wxNotebook* pages_ = nullptr;
};
