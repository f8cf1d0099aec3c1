#include "platform/console/backend.h"
#include "platform/dos.h"
#include "platform/drives/drive.h"
#include "platform/host_files.h"
#include "platform/images/mtools_runner.h"

namespace platform {

void Reset() {
  // Host copies and the images' staged files go with their files.
  detail::AbandonAllFiles();
  SetFaultInjector(nullptr);
  detail::UseMtools(nullptr);
  detail::AllowKernelWalk(true);
  detail::ForgetAliases();
  InitDrives();
  SetArguments(0, nullptr);
  console::ResetHostOutput();
  console::Init();
}

}  // namespace platform
