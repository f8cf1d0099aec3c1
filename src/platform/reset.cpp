#include "platform/console/backend.h"
#include "platform/dos.h"
#include "platform/drives/drive.h"

namespace platform {

void Reset() {
  // Host copies and the images' staged files go with their files.
  detail::AbandonAllFiles();
  SetFaultInjector(nullptr);
  InitDrives();
  SetArguments(0, nullptr);
  console::ResetHostOutput();
  console::Init();
}

}  // namespace platform
