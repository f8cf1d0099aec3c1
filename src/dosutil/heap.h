// Shared heap resources: the heap mark, the copy buffer, the save stack,
// and the termination with exit code 255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dosutil {

constexpr std::size_t kCopyBufferSize = 65521;

// Releasing the mark frees what was allocated under it (the configuration
// list lives under it).
void SetHeapMark();
void ReleaseHeapMark();
bool HeapMarkSet();

// Acquire before and release after each bulk copy; the buffer exists from
// the first acquire to the release that brings the count to 0.
void AcquireCopyBuffer();
void ReleaseCopyBuffer();
uint8_t* CopyBuffer();
std::size_t CopyBufferSize();
int CopyBufferUsers();
// The largest free heap block the next buffer allocation may take (tests
// shrink it; the default allows the full 65521 bytes).
void SetLargestFreeBlock(std::size_t bytes);

// A stack of saved copies of variables (the boot menu keeps its list width
// across the help box with it).
void PushCopy(const void* variable, std::size_t size);
void PopCopy(void* variable, std::size_t size);  // empty stack: HeapError

// Fatal box "Fehler mit dyn. Variablen im Heap oder zu wenig Speicher".
[[noreturn]] void HeapError();
// Gives the copy buffer back, releases the heap mark, ends with 255.
[[noreturn]] void Terminate();

}  // namespace dosutil
