// The GUI tests run inside one CZN4App that is initialised but never runs
// the wizard: dialogs are created, driven and photographed directly. Its
// adapter table is the tests' own, so the machine's network does not matter.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "gui/app/app.h"
#include "gui_support.h"

namespace {

class TestApp : public CZN4App {
 public:
  TestApp() : CZN4App(guitest::ReadTestAdapterTable) {}
  bool OnInit() override { return InitResources() == 0; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "cannot start the GUI (is DISPLAY set?)\n");
    return 1;
  }
  const int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
