// Options of the host program, beside the DOS command line: arguments that
// begin with "--", which no DOS parameter does.
#pragma once

#include <string>
#include <vector>

namespace frame {

// The options of the call line in the boot drive's AUTOEXEC.BAT, split at
// blanks as DOS passes them; empty when the file or the line is missing.
std::vector<std::string> BootOptions();
// Carries out the host options before the start-up: --boot puts the call
// line's options in place of itself, so the run is the boot menu that the
// line would have started on the DOS machine.
void RunHostOptions();

}  // namespace frame
