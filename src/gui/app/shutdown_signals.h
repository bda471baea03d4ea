#pragma once

// SIGTERM, SIGHUP and SIGINT (a kill, a logout, a closed terminal, Ctrl-C)
// end the wizard the way its own buttons do: the modal dialogs that are open
// are ended with Cancel from the GUI thread, so that the code after the main
// dialog removes the alias addresses, neighbour entries and routes as after
// a normal run. The handlers only write to a pipe that the GUI thread's event
// loops watch. Call once, on the GUI thread, before the first dialog.
void EndWizardOnShutdownSignals();
