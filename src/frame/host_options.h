// Options of the host program, beside the DOS command line: arguments that
// begin with "--", which no DOS parameter does (as a parameter, "-" is
// error 1), so the two never meet.
//
// --boot     runs the program with the options of the boot drive's call line
//            (without one: T, so the boot menu counts down)
// --help     the command-line help topic, exit 0
// --version  one line: program name, program version and build version
// --list     the stored configurations in list order, the current one marked
// --status   the current configuration, the start-up files and the
//            configuration directory
// --json     --list and --status as one JSON document
// --next N   N for the next --boot only, which then returns (- clears)
//
// Beside --help and the others only A= (and comments, F) may stand; A=
// names a directory that must exist. They read nothing from the terminal
// and change no file (but --next, which writes its record); a failure is
// one line on standard error and the usual exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/command_line.h"

namespace frame {

// The options of the call line in the boot drive's AUTOEXEC.BAT, split at
// blanks as DOS passes them; none when the file or the line is missing.
std::optional<std::vector<std::string>> BootOptions();
// Carries out the host options before the start-up: --boot puts the call
// line's options in place of itself, so the run is the boot menu that the
// line would have started on the DOS machine.
void RunHostOptions();

// Before the units start: when the host's arguments hold a reporting host
// option, the run answers a script. Its standard output is then only the
// result; every failure ends with one line on standard error naming what
// failed and, where there is one, the next step, with the usual exit code.
void PrepareReport();
bool AnsweringScript();
// Whether the run is a --boot run (and its options came from a call line).
bool BootRunGiven(bool& fromCallLine);

// Whether a parameter of the line is one of the reporting host options
// (--help, --version, --list, --status, --json, or an unknown one).
bool ReportOptionsGiven(const CommandLine& line);
// Carries out the reporting host options of the line and ends the run.
[[noreturn]] void RunReportOptions(const CommandLine& line);

// The --version line.
std::string HostVersionLine();

}  // namespace frame
