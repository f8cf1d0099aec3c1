/*
 * Holds one process-wide pointer to the runner in use, at first the host's, which passes its calls
 * straight to RunMtools; a runner put in its place is borrowed, so it must outlive its use.
 */
#include "platform/images/mtools_runner.h"

namespace platform::detail {

namespace {

class HostMtools final : public MtoolsRunner {
 public:
  MtoolsRun Run(const std::string& program, const std::vector<std::string>& args,
                int imageFd) override {
    return RunMtools(program, args, imageFd);
  }
};

// The host's runner and the one in use.
struct Runners {
  HostMtools host;
  MtoolsRunner* current = &host;
};

Runners g_runners;

}  // namespace

MtoolsRunner& Mtools() {
  return *g_runners.current;
}

void UseMtools(MtoolsRunner* runner) {
  g_runners.current = runner ? runner : &g_runners.host;
}

}  // namespace platform::detail
