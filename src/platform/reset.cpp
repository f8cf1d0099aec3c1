#include "platform/console/backend.h"
#include "platform/dos.h"
#include "platform/drives/drive.h"

namespace platform {

void Reset() {
  // Image handles go with the drives that InitDrives closes.
  dirdrive::Kind().AbandonAllFiles();
  SetFaultInjector(nullptr);
  InitDrives();
  SetArguments(0, nullptr);
  console::ResetHostOutput();
  console::Init();
}

}  // namespace platform
