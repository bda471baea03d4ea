// The GUI tests run inside one CZN4App that is initialised but never runs
// the wizard: dialogs are created, driven and photographed directly.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "app/app.h"
#include "netenv/netenv_detector.h"

namespace {

class TestApp : public CZN4App {
 public:
  bool OnInit() override { return InitResources() == 0; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The application ends silently without a usable address; say so instead.
  AdapterTable table;
  size_t usable = 0;
  if (NetenvDetector_GetAdapterTable(table) == 0)
    for (const auto& adapter : table) usable += adapter.addresses.size();
  if (usable == 0) {
    fprintf(stderr, "no network adapter with a usable address: the application would end at once\n");
    return 1;
  }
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
