#include "gui/common/resources.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/common/ui_engine.h"
#include "resources/embedded_files.h"

namespace {
const char kPrefix[] = "XRC_resource/ZN4Res.h$";

// A size the design fixes for a button or label is its least: a longer text
// (another language, a larger font) widens or heightens it instead of being cut.
void GrowFixedSizesToTexts(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    const bool text = wxDynamicCast(child, wxStaticText) != nullptr ||
                      (wxDynamicCast(child, wxButton) != nullptr && wxDynamicCast(child, wxBitmapButton) == nullptr);
    wxSize least = child->GetMinSize();
    if (text && least != wxDefaultSize) {
      const wxSize best = child->GetBestSize();
      if (least.x != wxDefaultCoord) least.x = std::max(least.x, best.x);
      if (least.y != wxDefaultCoord) least.y = std::max(least.y, best.y);
      child->SetMinSize(least);
    }
    GrowFixedSizesToTexts(child);
  }
}

}  // namespace

wxString MemoryResource(const wxString& file_name) { return wxString("memory:") + kPrefix + file_name; }

bool RegisterResources() {
  // The memory handler may already exist (another part registered it).
  wxMemoryFSHandler::AddFile("XRC_resource/dummy_file", wxString("dummy one"));
  bool have_handler;
  {
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> probe(fs.OpenFile("memory:XRC_resource/dummy_file"));
    have_handler = probe != nullptr;
  }
  wxMemoryFSHandler::RemoveFile("XRC_resource/dummy_file");
  if (!have_handler) wxFileSystem::AddHandler(new wxMemoryFSHandler);

  static bool added = false;
  if (!added) {
    for (const EmbeddedFile& f : ResourceFiles())
      wxMemoryFSHandler::AddFile(wxString(kPrefix) + f.name, f.data, f.size);
    added = true;
  }
  // The documents name their pictures relative to the memory folder.
  return wxXmlResource::Get()->Load(MemoryResource("._zn4.xrc")) &&
         wxXmlResource::Get()->Load(MemoryResource("._zn4_setup.xrc"));
}

wxIcon ZN4Icon() {
  wxBitmap bitmap;
  wxIcon icon;
  if (LoadBitmap(MemoryResource("zn4_logo.png"), wxBITMAP_TYPE_PNG, bitmap) == 0) icon.CopyFromBitmap(bitmap);
  return icon;
}

bool LoadDesignedDialog(wxDialog* dialog, wxWindow* parent, const char* resource) {
  struct Design {
    const char* resource;
    int width, height;
  };
  // The main dialog is wider than designed: its list has a fourth column, State.
  static const Design kDesigns[] = {{"dlgMain", 716, 621},   {"dlgDetectNetwork", 520, 510},
                                    {"dlgDeviceConnect", 520, 510}, {"dlgUpgrade", 681, 561},
                                    {"dlgAccessInfo", 681, 561}, {"dlgSetup", 681, 640}};
  if (!wxXmlResource::Get()->LoadDialog(dialog, parent, resource)) return false;
  GrowFixedSizesToTexts(dialog);
  for (const Design& d : kDesigns) {
    if (std::strcmp(d.resource, resource) != 0) continue;
    const wxSize design(d.width, d.height);
    // Never smaller than the controls need with this desktop's fonts.
    wxSize best = dialog->GetSize();
    if (dialog->GetSizer() != nullptr)
      best.IncTo(dialog->GetSizer()->GetMinSize() + (dialog->GetSize() - dialog->GetClientSize()));
    dialog->SetSize(wxSize(std::max(design.x, best.x), std::max(design.y, best.y)));
    dialog->Centre();
  }
  return true;
}
