/*
 * A throwing handler turns the end of the process into a ProcessEnded exception, which unwinds out
 * of the body to the catch in EndCodeOf; the guard's destructor then restores the earlier handler.
 */
#include "support/process_end.h"

#include <gtest/gtest.h>

#include "platform/dos.h"

// The earlier handler is read before the constructor body replaces it.
ThrowOnProcessEnd::ThrowOnProcessEnd() : previous_(platform::CurrentProcessEndHandler()) {
  platform::SetProcessEndHandler([](int code) { throw ProcessEnded{code}; });
}

ThrowOnProcessEnd::~ThrowOnProcessEnd() {
  platform::SetProcessEndHandler(previous_);
}

int EndCodeOf(const std::function<void()>& body) {
  ThrowOnProcessEnd guard;
  try {
    body();
  } catch (const ProcessEnded& ended) {
    return ended.code;
  }
  ADD_FAILURE() << "the process did not end";
  return -1;
}
