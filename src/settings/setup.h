// The program-setup command line: "*" + a two-digit command number + its
// argument, one command per run; ";" starts a comment.
//
//   *01mm path  editor file m (01-03) into fields 2+m and 20+m; 00 removes them
//   *02 name    editor        *03 dir  configuration directory
//   *04 cmd     cache command *05 dir  WINDOWS directory
//   *10 prefix dir    original configuration directory
//   *11 prefix path   program description source
//   *18 prefix path   new access prefix (first line of the file)
#pragma once

#include <cstdint>
#include <string>

namespace settings {

// Carries out one setup command and ends the run with 255 (error 2 for a
// bad line).
[[noreturn]] void ProgramSetup(const std::string& setupLine);
// Removes the access prefix (field 18 when present, else the build's
// default) from the front of s, or empties s when it does not begin with
// it; trims blanks.
void CheckAccessPrefix(std::string& s);
// The next two characters as a decimal number (mod 256); error 2 when they
// are not one. Removes them and trims blanks.
uint8_t ReadSetupNumber(std::string& s);

}  // namespace settings
