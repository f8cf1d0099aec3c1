// Disks in the emulators' own formats (qcow2, VHD, VDI, VMDK) as raw images
// for the run: QEMU's qemu-storage-daemon reads and writes the format and
// exports each disk over FUSE onto a temporary file, its raw view, which
// the image drive then uses like any raw image. Not for use outside
// src/platform.
//
// One daemon serves the run; it starts with the first disk that needs it.
// A watcher process of our own starts it and ends it: at EndExports, or,
// when the run is killed, as soon as the last program still working on a
// view (an mtools step the run had started) lets go of it. Either way the
// daemon writes everything back, its mounts go and the temporary files
// with them.
#pragma once

#include <string>

namespace platform::image {

// The file to read and write as the raw image of `disk`: the disk itself
// when it is raw, else its raw view (the same view each time this run asks
// for the same disk). A view is writable when the disk file is. False with
// the reason, one line, in `why` when the disk cannot be had: no FUSE, no
// daemon, the disk in use by another program (QEMU's locks), or the
// daemon's own reason for not opening it.
bool RawFileOf(const std::string& disk, std::string& file, std::string& why);

// Ends every export: when it returns the daemon has written everything back
// and let the disks go. Views opened must be closed first or never be used
// again. Also runs when the process ends.
void EndExports();

}  // namespace platform::image
