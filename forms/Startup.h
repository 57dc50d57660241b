#pragma once

namespace kar { class Application; }

// Start-up of the program, shared by main() and the tests.

// Sets the application title and creates both windows: the browser first
// (the main window, its data links pending), then the entry window, hidden,
// which opens the store (its failures are shown in error boxes and start-up
// goes on). Then completes the browser's links; a bound column missing from
// the table throws kar::Error, which is fatal to the program.
// The windows are registered with and owned by `app`; FKaryawan and
// FInputKaryawan point at them.
void CreateWindows(kar::Application& app);

// The whole program: creates the Qt application and the application object,
// creates the windows and runs the loop until the browser closes. Returns the
// exit code: 0 after a normal close, 1 when start-up is stopped by an error
// (shown first in the last-resort report).
int RunProgram(int argc, char** argv);
