// Running the mtools programs (mdir, mcopy, mattrib, ...) on an open disk
// image: started straight with posix_spawn, never through a shell, with the image handed to
// the child as an open descriptor so that no image path is ever parsed.
#pragma once

#include <string>
#include <vector>

namespace platform::detail {

struct MtoolsRun {
  bool started = false;  // false: the program could not be run at all
  int status = -1;       // exit status
  bool whole = true;     // both output streams were read to their ends
  std::string out;
  std::string err;
  // Exit status 0 is trusted only with the whole output: a run whose
  // output could not be read to its end failed, whatever it ended with.
  bool ok() const { return started && whole && status == 0; }
  // For a program run for what it changes, not for what it prints: it
  // ended with 0 (the output is only its messages).
  bool done() const { return started && status == 0; }
  // A run that changed the image and said nothing on its error stream:
  // mtools ends some writes that failed with 0 after saying why (an I/O
  // error from the host), so a run that ended with 0 and said something
  // is no proof of the change.
  bool clean() const { return done() && err.find_first_not_of(" \t\r\n") == std::string::npos; }
};

// How long an mtools program may run before it is stopped: `floorMs`, plus
// one second for every bytesPerSecond of the image and of the host files
// named among its arguments, which bound what one program reads or writes.
// A program past its limit is not working any more (mdel walking a broken
// cluster chain spins for ever): it is killed and its run fails.
struct MtoolsTimeLimit {
  int floorMs = 30000;
  long long bytesPerSecond = 4ll << 20;
};
// Tests: the limit from now on (the default one back with MtoolsTimeLimit{}).
void SetMtoolsTimeLimit(const MtoolsTimeLimit& limit);
// The limit in milliseconds for a program that moves `bytes`.
long long MtoolsTimeLimitMs(unsigned long long bytes);

// The executable file `program` names in the host PATH (the usual
// directories when PATH is unset, an empty entry meaning "."), or "".
std::string FindOnPath(const std::string& program);

// The "-i" argument naming the image that RunMtools hands to the child.
std::string MtoolsImageArgument(unsigned long long offset);

// Runs `program` ("mdir") from the host PATH with the arguments after its
// name, the image open on imageFd, no standard input, a fixed environment
// for the output formats, and both output streams captured. A failure to
// make the pipes or the child leaves `started` false. A child still running
// at its time limit is killed and reaped; its run is a failure (status
// 128 + SIGKILL, output not whole) that says so on `err`.
MtoolsRun RunMtools(const std::string& program, const std::vector<std::string>& args, int imageFd);

}  // namespace platform::detail
