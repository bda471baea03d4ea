#pragma once

#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <vector>

#include "session/camera_upgrade.h"
#include "session/interaction.h"

class wxStaticText;

// Firmware upgrade of other makers' cameras of one model: a row per camera
// with its stage and result, the file's choice, one question before the
// unchecked file goes out, one login for all of them.
// Note: UI thread only.
class CDlgCameraUpgrade : public wxDialog {
 public:
  // interaction: the login and the questions; choose_file: the file's
  // choice (empty: the file-open dialog).
  CDlgCameraUpgrade(wxWindow* parent, std::vector<session::OnvifConnectParams> cameras,
                    session::Interaction& interaction, std::function<wxString()> choose_file = {});
  ~CDlgCameraUpgrade() override;

  void OnSelectFirmware();
  void OnStartUpgrade();
  wxDataViewListCtrl* Table() const { return table_; }
  bool Running() const { return upgrade_ != nullptr && !upgrade_->Finished(); }

 private:
  void ShowStates();

  std::vector<session::OnvifConnectParams> cameras_;
  session::Interaction& interaction_;
  std::function<wxString()> choose_file_;
  wxString file_;
  wxDataViewListCtrl* table_ = nullptr;
  wxStaticText* file_text_ = nullptr;
  wxTimer timer_;
  std::unique_ptr<session::CameraUpgrade> upgrade_;
};
