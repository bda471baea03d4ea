/*
 * Supplies the GUI tests with a fixed one-adapter network table for the app, screenshots read back
 * from the X server into PNG files, loops that drain pending events, lookup of shown top-level
 * windows and synthetic button clicks. ClippedControls walks a window tree and reports each shown
 * control that is smaller than its best size or reaches outside its parent's client area.
 * LanguageScope sets LC_ALL, builds the app's own user locale, and restores both the translations
 * and the environment when it is destroyed. SaveScreenshot needs a reachable X display and returns
 * false when none can be opened.
 */
#include "gui_support.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/dataview.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gui/app/app.h"

namespace guitest {

// Clears the table first, so repeated calls do not add a second adapter. Each text field is
// produced by FormatIpv4 from the same value as its numeric field, so the two always agree. The
// function returns 0 on every call.
int32_t ReadTestAdapterTable(AdapterTable& table) {
  table.clear();
  AdapterRecord adapter;
  adapter.count = 1;
  adapter.index = 2;
  std::snprintf(adapter.name, sizeof adapter.name, "eth0");
  adapter.kind = ADAPTER_KIND_ETHERNET;
  const uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(adapter.hw_address, mac, sizeof mac);
  adapter.hw_length = sizeof mac;
  adapter.gateway = inet_addr("192.168.0.1");
  FormatIpv4(adapter.gateway, adapter.gateway_text);
  IPAddrEntry entry;
  entry.address = inet_addr("192.168.0.10");
  FormatIpv4(entry.address, entry.address_text);
  entry.mask = inet_addr("255.255.255.0");
  FormatIpv4(entry.mask, entry.mask_text);
  entry.context = platform::AddressContext{adapter.index, entry.address, 24};
  adapter.addresses.push_back(entry);
  table.push_back(adapter);
  return 0;
}

// SNAV_SCREENSHOT_DIR overrides the folder; otherwise it is "screenshots" under the working
// directory. create_directories leaves an existing folder alone and throws filesystem_error if the
// folder cannot be made.
std::string ScreenshotDir() {
  const char* dir = std::getenv("SNAV_SCREENSHOT_DIR");
  std::string path = dir != nullptr ? dir : "screenshots";
  std::filesystem::create_directories(path);
  return path;
}

bool SaveScreenshot(wxWindow* window, const std::string& name) {
  if (window == nullptr) return false;
  // The pointer in a corner: no tool tip in the picture.
  if (Display* d = XOpenDisplay(nullptr)) {
    // Moves the pointer to (0, 0) of the root window, since a source window of None makes the move
    // absolute.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
    XCloseDisplay(d);
  }
  window->Raise();
  window->Refresh();
  window->Update();
  // Mapping and the first paint happen on the X server's schedule.
  for (int i = 0; i < 25; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(20);
  }
  // What the X server shows now in the window's rectangle; without a
  // compositor the root window's image includes every mapped window.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const wxRect rect = window->GetScreenRect();
  XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height, AllPlanes,
                           ZPixmap);
  bool saved = false;
  // A null image means nothing is saved, and the function returns false.
  if (shot != nullptr) {
    wxImage image(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = XGetPixel(shot, x, y);
        // Red comes from bits 16–23, green from bits 8–15 and blue from bits 0–7 of the pixel; for
        // example, 0x336699 gives red 0x33, green 0x66 and blue 0x99.
        image.SetRGB(x, y, (pixel & shot->red_mask) >> 16, (pixel & shot->green_mask) >> 8, pixel & shot->blue_mask);
      }
    }
    // The file is DIR/NAME.png; for example, "dlgDoctor" becomes screenshots/dlgDoctor.png when no
    // override is set.
    saved = image.SaveFile(ScreenshotDir() + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    // Freed whether or not the PNG could be written.
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  return saved;
}

// Five rounds of handling queued events and yielding. With onlyIfNeeded set to true, Yield returns
// at once instead of nesting when a yield is already running.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
  }
}

// Hidden windows with the same name are skipped, and the first shown match wins.
wxWindow* FindShownTopLevel(const wxString& name) {
  for (wxWindow* w : wxTopLevelWindows)
    if (w->GetName() == name && w->IsShown()) return w;
  return nullptr;
}

// The handlers run synchronously, before Click returns, and the command event can propagate to the
// parent dialog. Nothing here checks whether the button is enabled or shown.
void Click(wxWindow* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

namespace {

// Hidden children and their whole subtrees are skipped, as are top-level children. Only text,
// plain buttons and static bitmaps are held to their best size, and every child is held inside its
// parent's client area unless the parent is a notebook.
void Collect(wxWindow* window, std::vector<std::string>& problems) {
  for (wxWindow* child : window->GetChildren()) {
    if (!child->IsShown() || child->IsTopLevel()) continue;
    const wxSize best = child->GetBestSize();
    const wxSize size = child->GetSize();
    const std::string name = child->GetName().utf8_string();
    // A bitmap button's best size adds GTK's padding around a small picture.
    const bool sized_by_content = wxDynamicCast(child, wxStaticText) != nullptr ||
                                  (wxDynamicCast(child, wxButton) != nullptr &&
                                   wxDynamicCast(child, wxBitmapButton) == nullptr) ||
                                  wxDynamicCast(child, wxStaticBitmap) != nullptr;
    // A little slack for GTK's rounding of text extents.
    if (sized_by_content && (size.x + 2 < best.x || size.y + 2 < best.y))
      problems.push_back(name + ": " + std::to_string(size.x) + "x" + std::to_string(size.y) + " < best " +
                         std::to_string(best.x) + "x" + std::to_string(best.y));
    const wxRect inside(wxPoint(0, 0), window->GetClientSize());
    const wxRect at(child->GetPosition(), size);
    if (wxDynamicCast(window, wxNotebook) == nullptr && !inside.Contains(at))
      problems.push_back(name + ": outside its parent " + window->GetName().utf8_string());
    // List and data view controls are checked themselves, but their inner windows are not
    // searched.
    if (wxDynamicCast(child, wxListCtrl) == nullptr && wxDynamicCast(child, wxDataViewCtrl) == nullptr)
      Collect(child, problems);
  }
}

}  // namespace

// Only descendants of top are checked, not top itself; an empty result means every control fits.
std::vector<std::string> ClippedControls(wxWindow* top) {
  std::vector<std::string> problems;
  Collect(top, problems);
  return problems;
}

// Each entry holds the LC_ALL value, the catalogue's code and the word that catalogue gives for
// "Next", which Loaded compares against.
const Language kLanguages[5] = {{"pt_PT.UTF-8", "pt_PT", "Seguinte"},
                                {"pt_BR.UTF-8", "pt_BR", "Avançar"},
                                {"es_ES.UTF-8", "es", "Siguiente"},
                                {"fr_FR.UTF-8", "fr", "Suivant"},
                                {"de_DE.UTF-8", "de", "Weiter"}};

// LC_ALL is saved first, so the destructor can tell an unset variable from one that had a value.
// It is then set, because the user locale is created under it.
LanguageScope::LanguageScope(const Language& language) : language_(language) {
  if (const char* old = std::getenv("LC_ALL")) {
    had_lc_all_ = true;
    saved_lc_all_ = old;
  }
  setenv("LC_ALL", language.locale, 1);
  locale_ = CZN4AppBase::CreateUserLocale();
}

LanguageScope::~LanguageScope() {
  // The locale puts back the translations and C locale it found.
  locale_.reset();
  // Puts back the earlier value, or removes the variable if there was none, so later tests see the
  // environment they started with.
  if (had_lc_all_)
    setenv("LC_ALL", saved_lc_all_.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// Without the catalogue, wxGetTranslation returns "Next" unchanged, so this is false; it is also
// false when no translations object is installed.
bool LanguageScope::Loaded() const {
  return wxTranslations::Get() != nullptr && wxGetTranslation("Next") == wxString::FromUTF8(language_.next);
}

}  // namespace guitest
