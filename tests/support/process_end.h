// Observing an end of the process in a test without losing the test process.
#pragma once

#include <functional>

// Thrown by the handler that EndCodeOf installs with
// platform::SetProcessEndHandler.
struct ProcessEnded {
  int code;
};

// Runs body with a throwing process-end handler installed and returns the
// exit code of the end it caused. A body that returns without ending fails
// the test and gives -1. The previous handler is put back afterwards.
int EndCodeOf(const std::function<void()>& body);

// Installs the throwing handler for the rest of the scope (for tests that
// catch ProcessEnded themselves).
class ThrowOnProcessEnd {
 public:
  ThrowOnProcessEnd();
  ~ThrowOnProcessEnd();
  ThrowOnProcessEnd(const ThrowOnProcessEnd&) = delete;
  ThrowOnProcessEnd& operator=(const ThrowOnProcessEnd&) = delete;

 private:
  std::function<void(int)> previous_;
};
