// The start of a run: the layers in their fixed order, the start-up
// sequence that turns settings and command line into the working options,
// the main loop between boot menu, editor and INI mode, and the restoration
// steps every end of the run goes through.
#pragma once

#include "toolkit/screen.h"

namespace frame {

// Console, file layer, toolkit, text memory, program runner, settings layer
// (DOS version), then the settings record and its integrity self-check.
void InitUnits();
// Installs the restoration steps of EndRun that belong above the toolkit
// (program file, screen, directories, console output); InitToolkit installs
// its own.
void InstallEndRunSteps();
// Fills WorkingOptions, carries out the command line, prepares and scans
// the configuration directory.
void StartUp();
// Boot menu, Configuration Editor and Windows INI mode until the user quits;
// ends the run with code 0.
[[noreturn]] void MainLoop();

// The hot keys the screens act on: F1, F2, Home, End, PgUp, PgDn, Left,
// Right, Up, Down, Alt+I and Alt+K.
void SelectStartupHotKeys();

}  // namespace frame
