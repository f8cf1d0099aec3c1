// The mtools programs as the image drive runs them, behind a small
// interface: the host's programs, or a test's stand-in that answers for
// them (and counts the runs) without a process.
#pragma once

#include <string>
#include <vector>

#include "platform/images/mtools.h"

namespace platform::detail {

class MtoolsRunner {
 public:
  virtual ~MtoolsRunner() = default;
  // Runs `program` ("mdir") with `args`, the image argument ("-i" and
  // MtoolsImageArgument) first, on the image open on imageFd.
  virtual MtoolsRun Run(const std::string& program, const std::vector<std::string>& args,
                        int imageFd) = 0;
};

// The runner of the image drives: the host's mtools unless a test has put
// another in its place.
MtoolsRunner& Mtools();
// Tests: `runner` answers from now on; null puts the host's back.
void UseMtools(MtoolsRunner* runner);

}  // namespace platform::detail
