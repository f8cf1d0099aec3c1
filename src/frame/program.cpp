/*
 * Takes a run from its arguments to its end, which MainLoop brings about.
 */
#include "dosutil/errors.h"
#include "frame/host_options.h"
#include "frame/main.h"
#include "frame/startup.h"
#include "platform/dos.h"

namespace frame {

int Main(int argc, char** argv) {
  platform::SetArguments(argc, argv);
  PrepareReport();
  InitUnits();
  // Must precede StartUp, which reads the arguments that --boot replaces.
  RunHostOptions();
  StartUp();
  MainLoop();
}

}  // namespace frame
