/*
 * Checks the memory helpers: a use-counted copy buffer, the heap mark and a save stack of raw
 * copies. Their state outlives a single test, so the tests give back what they take. Fatal paths
 * run through EndCodeOf, which yields the end code for comparison.
 */
#include "dosutil/heap.h"

#include <gtest/gtest.h>

#include "dosutil/errors.h"
#include "dosutil/state.h"
#include "support/process_end.h"

namespace dosutil {
namespace {

TEST(CopyBuffer, LivesFromTheFirstAcquireToTheLastRelease) {
  AcquireCopyBuffer();
  AcquireCopyBuffer();
  EXPECT_EQ(CopyBufferSize(), kCopyBufferSize);
  ReleaseCopyBuffer();
  EXPECT_NE(CopyBuffer(), nullptr);
  ReleaseCopyBuffer();
  EXPECT_EQ(CopyBuffer(), nullptr);
  EXPECT_EQ(CopyBufferUsers(), 0);
  ReleaseCopyBuffer();  // an extra release does not go below zero
  EXPECT_EQ(CopyBufferUsers(), 0);
}

TEST(CopyBuffer, TakesTheLargestFreeBlockWhenSmallerButAtLeastOneByte) {
  SetLargestFreeBlock(1000);
  AcquireCopyBuffer();
  EXPECT_EQ(CopyBufferSize(), 1000u);
  ReleaseCopyBuffer();
  SetLargestFreeBlock(0);
  AcquireCopyBuffer();
  EXPECT_EQ(CopyBufferSize(), 1u);
  ReleaseCopyBuffer();
  // Puts the limit back to full size, because the 0 set above would otherwise carry over into
  // later acquires.
  SetLargestFreeBlock(kCopyBufferSize);
}

TEST(HeapMark, SetUntilReleased) {
  SetHeapMark();
  EXPECT_TRUE(HeapMarkSet());
  ReleaseHeapMark();
  ReleaseHeapMark();
  EXPECT_FALSE(HeapMarkSet());
}

TEST(SaveStack, PairedPushesAndPopsRestoreTheirOwnValues) {
  int width = 42;
  PushCopy(&width, sizeof width);
  double other = 1.5;
  PushCopy(&other, sizeof other);
  // Overwriting after the push means the final 1.5 can only come from the pop. Pops run in reverse
  // order: other went on last, so it comes off first.
  other = 0;
  PopCopy(&other, sizeof other);
  width = 7;
  PopCopy(&width, sizeof width);
  EXPECT_EQ(width, 42);
  EXPECT_EQ(other, 1.5);
}

TEST(SaveStack, PopOnEmptyStackIsTheHeapError) {
  int x = 0;
  EXPECT_EQ(EndCodeOf([&] { PopCopy(&x, sizeof x); }), 255);
}

TEST(Terminate, EndsWith255AndGivesEverythingBack) {
  SetHeapMark();
  AcquireCopyBuffer();
  EXPECT_EQ(EndCodeOf([] { Terminate(); }), 255);
  EXPECT_FALSE(HeapMarkSet());
  EXPECT_EQ(CopyBufferUsers(), 0);
  EXPECT_EQ(CopyBuffer(), nullptr);
}

TEST(Reset, GivesBackTheHeapAndForgetsWhatWasInstalled) {
  SetHeapMark();
  AcquireCopyBuffer();
  int width = 1;
  PushCopy(&width, sizeof width);
  int shown = 0;
  SetErrorBoxHandler([&](const std::string&, bool) { ++shown; });
  // Both flags get the opposite of the value expected after Reset.
  State.ErrorFlag = true;
  State.KeepTimeOnCopy = false;
  Reset();
  EXPECT_FALSE(HeapMarkSet());
  EXPECT_EQ(CopyBuffer(), nullptr);
  EXPECT_EQ(CopyBufferUsers(), 0);
  EXPECT_FALSE(State.ErrorFlag);
  EXPECT_TRUE(State.KeepTimeOnCopy);
  EXPECT_EQ(EndCodeOf([&] { PopCopy(&width, sizeof width); }), 255) << "the save stack is empty";
  // The failing pop comes after Reset, so a handler still installed could have raised this count.
  EXPECT_EQ(shown, 0);
  Reset();
}

}  // namespace
}  // namespace dosutil
