#include <wx/init.h>

#include "app/app.h"

wxIMPLEMENT_APP_NO_MAIN(CZN4App);

// OnInit always returns false once the wizard is over, which wxWidgets
// reports as a failure; the program's own outcome is the exit code instead.
int main(int argc, char** argv) {
  wxEntry(argc, argv);
  return CZN4App::ExitCode();
}
