/*
 * Keeps every heap resource in State, so nothing is held in this unit itself. Callers pair
 * AcquireCopyBuffer with ReleaseCopyBuffer, and the user count decides when the bytes are
 * allocated and given back. PushCopy and PopCopy work last in, first out. A failed allocation goes
 * to RunTimeError, an empty save stack to HeapError, which ends in Terminate.
 */
#include "dosutil/heap.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "platform/dos.h"

namespace dosutil {

namespace {

std::vector<uint8_t>& Buffer() {
  return State.copyBuffer;
}

std::vector<std::vector<uint8_t>>& SaveStack() {
  return State.saveStack;
}

constexpr int kOutOfMemory = platform::kDosInsufficientMemory;

}  // namespace

void SetHeapMark() {
  State.heapMarkSet = true;
}

void ReleaseHeapMark() {
  State.heapMarkSet = false;
}

bool HeapMarkSet() {
  return State.heapMarkSet;
}

void AcquireCopyBuffer() {
  ++State.copyBufferUsers;
  // Later users share the first one's buffer, so its size stays fixed until the last release; a
  // new SetLargestFreeBlock value has no effect before then.
  if (!Buffer().empty()) return;
  // The copy loops need at least one byte to make progress.
  std::size_t size =
      State.largestFreeBlock < kCopyBufferSize ? State.largestFreeBlock : kCopyBufferSize;
  if (size == 0) size = 1;
  try {
    Buffer().assign(size, 0);
  } catch (const std::bad_alloc&) {
    RunTimeError(kOutOfMemory);
  }
}

void ReleaseCopyBuffer() {
  // A release without an acquire is ignored, which keeps the count from going negative.
  if (State.copyBufferUsers <= 0) return;
  if (--State.copyBufferUsers == 0) {
    Buffer().clear();
    Buffer().shrink_to_fit();
  }
}

uint8_t* CopyBuffer() {
  return Buffer().empty() ? nullptr : Buffer().data();
}
std::size_t CopyBufferSize() {
  return Buffer().size();
}
int CopyBufferUsers() {
  return State.copyBufferUsers;
}

void SetLargestFreeBlock(std::size_t bytes) {
  State.largestFreeBlock = bytes;
}

void PushCopy(const void* variable, std::size_t size) {
  try {
    std::vector<uint8_t> copy(size);
    if (size > 0) std::memcpy(copy.data(), variable, size);
    SaveStack().push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    RunTimeError(kOutOfMemory);
  }
}

void PopCopy(void* variable, std::size_t size) {
  if (SaveStack().empty()) HeapError();
  std::vector<uint8_t>& top = SaveStack().back();
  // Copies the smaller of the two sizes: 2 saved bytes popped into a 4-byte variable leave its
  // last 2 bytes as they were.
  std::size_t n = size < top.size() ? size : top.size();
  if (n > 0) std::memcpy(variable, top.data(), n);
  SaveStack().pop_back();
}

void HeapError() {
  ShowError("Fehler mit dyn. Variablen im Heap oder zu wenig Speicher", true);
  Terminate();
}

void Terminate() {
  State.copyBufferUsers = 0;
  Buffer().clear();
  ReleaseHeapMark();
  platform::EndProcess(static_cast<int>(EndCode::kFatal));
}

}  // namespace dosutil
