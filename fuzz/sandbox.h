// The private world every fuzz target runs the units in: one temporary
// host directory as drive C:, no other drive (so no host program can be
// reached or run), the headless console with an empty key script, and a
// process end that throws instead of leaving the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

// Sets the world up once per process (later calls do nothing).
void EnterSandbox();

// Host directory of drive C:.
const std::string& DriveRoot();
// Empties drive C: (read-only entries included) and makes its root current.
void ClearDrive();
// Host-side helpers below the root; relative paths use "/".
void WriteHostFile(const std::string& relative, const std::string& bytes);
void WriteHostFile(const std::string& relative, const uint8_t* data, std::size_t size);
std::string ReadHostFile(const std::string& relative);
std::string HostPathOf(const std::string& relative);

// Puts the process-wide state of the units back to a fresh start through
// each unit's Reset: working options, error state, heap mark and copy
// buffer, text memory, the configuration list, the program file (an update
// left open is dropped), file handles a throw left open, the console and
// toolkit, the list view and the boot menu's panel.
void ResetUnits();

// Runs body; an end of the run (EndRun, a fatal box, the key script used
// up) is an expected outcome for bad input and gives its exit code. -1 when
// the body returned.
int RunUntilEnd(const std::function<void()>& body);

// A small MZ program file (image end 1000) without a settings record.
std::string SyntheticProgramImage();

// A program file as the build leaves it: the synthetic image with a
// settings record holding the configuration directory C:\CONFIG and the
// program description from the source tree. Built once, in the sandbox.
const std::string& SetUpProgramFile();

// The start-up files and a small configuration directory, as a machine
// that has been using the program would have them.
void WriteStartupDrive();

}  // namespace fuzz
