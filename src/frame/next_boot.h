// A configuration for the next host boot only (--next NAME), and the way
// back to the one it replaced.
//
// The record is a small text file in the configuration directory, so it
// travels with the drive. Its name begins with a letter that no kind of
// stored file has, so no scan takes it for a configuration. It is written
// beside itself and renamed into place (or removed) as one step: it is the
// old record or the new one, never a part.
//
//   NEXT=GAMES     the next --boot activates GAMES without the boot menu
//   BOOTING=GAMES  a --boot has begun to activate GAMES for its one boot and
//                  may have been stopped: the next --boot activates it
//                  (again) without the boot menu
//   RETURN=WORK    the --boot after it activates WORK again first
#pragma once

#include <string>

namespace frame {

// The record's file name, in the configuration directory.
constexpr const char* kNextBootFile = "QUORVEN.NXT";

// Its DOS path in ConfigurationDirectory.
std::string NextBootPath();

struct NextBoot {
  std::string next;      // empty: no configuration for the next boot only
  std::string returnTo;  // empty: nothing to go back to
  bool begun = false;    // next's activation has begun (BOOTING=)
};

// The record of ConfigurationDirectory; none when there is no file. A file
// that cannot be read ends the run with error 3.
NextBoot ReadNextBoot();
// Replaces the record whole (an empty one removes the file); error 3 when
// that fails, the old record then still in place.
void WriteNextBoot(const NextBoot& record);

// --next: the typed name is looked up as N= looks it up (error 8 when it is
// not stored) and recorded for the next --boot, a pending return kept; "-"
// removes the record. Holds the drive locks while it writes.
void RecordNextBoot(const std::string& typedName);

// The configuration that a pending record makes the next boot return to:
// the recorded one, or else the current one (what a one-shot boot would
// replace); empty when there is none.
std::string ReturnConfiguration(const NextBoot& record, const std::string& current);

// For a --boot run, once the command line has been carried out: a
// configuration recorded for this boot is activated as N= activates it
// (with the call line when the run's options came from one), the record
// keeping the configuration it replaced; true then, and the run ends
// without the boot menu. A recorded return is activated the same way
// (when it is still stored) and the record removed; false, and the boot
// menu follows. A record that cannot be looked up or read ends the run
// with error 3, said on standard error: only a record that is not there
// means no one-shot boot.
bool BootOnceOrReturn(bool withCallLine);

}  // namespace frame
