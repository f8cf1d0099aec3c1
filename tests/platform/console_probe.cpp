// A small program that shows a framed box in colours and reports every key
// it reads, for the terminal test that drives it through tmux.
//   console_probe FILE   appends "pid=N" and then one line per key to FILE
// q ends it normally (back to the shell screen), Ctrl-C ends it with 255,
// c runs a child that saves its terminal modes to FILE.child, t opens
// EDIT.TXT beside FILE for rewriting and writes into its private copy
// without committing it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/dos.h"

namespace console = platform::console;

namespace {

void WriteAt(int column, int row, uint8_t attribute, const std::string& text) {
  console::MoveCursor(column, row);
  console::SetTextAttribute(attribute);
  console::Write(text);
}

void DrawBox() {
  console::SetTextAttribute(0x17);
  console::ClearWindow();
  WriteAt(5, 3, 0x1E, "\xC9" + std::string(38, '\xCD') + "\xBB");
  for (int row = 4; row <= 11; ++row) {
    WriteAt(5, row, 0x1E, "\xBA");
    WriteAt(44, row, 0x1E, "\xBA");
  }
  console::MoveCursor(5, 12);
  console::Write("\xC8" + std::string(38, '\xCD'));
  console::MoveCursor(44, 12);
  console::PutCharAttr(0xBC, 0x1E);
  WriteAt(8, 3, 0x1E, " Probe \x10 Keys ");
  WriteAt(7, 5, 0x4F, " \xB0\xB1\xB2\xDB ");
  WriteAt(7, 6, 0x0A, "green");
  WriteAt(7, 7, 0x70, "reverse");
  // The last cell of the screen, written without scrolling.
  console::MoveCursor(80, 25);
  console::PutCharAttr('#', 0x2F);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetArguments(argc, argv);
  if (argc < 2) {
    std::fputs("usage: console_probe FILE\n", stderr);
    return 2;
  }
  platform::InitDrives();
  console::Init();
  FILE* report = std::fopen(argv[1], "a");
  if (!report) return 2;
  std::fprintf(report, "pid=%d\n", static_cast<int>(::getpid()));
  std::fflush(report);
  console::WriteOutput("probe start\r\n");
  DrawBox();
  console::SetCursorShape(0x1000);
  console::BeginScreenMode();
  for (;;) {
    console::KeyStroke key;
    while (!console::PeekKey(key)) {
    }
    bool alt = console::AltHeld();
    key = console::TakeKey();
    char line[64];
    std::snprintf(line, sizeof line, "ch=%02X scan=%02X alt=%d", key.ch, key.scan, alt ? 1 : 0);
    std::fprintf(report, "%s\n", line);
    std::fflush(report);
    WriteAt(7, 9, 0x1F, line);
    if (key.ch == 3) platform::EndProcess(255);
    if (key.ch == 'c') {
      console::SuspendForChild();
      int status = std::system((std::string("stty -g > '") + argv[1] + ".child'").c_str());
      console::ResumeAfterChild();
      WriteAt(7, 10, 0x1F, status == 0 ? "child ran" : "child failed");
    }
    if (key.ch == 't') {
      const std::string path = argv[1];
      const std::string edited = path.substr(0, path.rfind('/') + 1) + "EDIT.TXT";
      int handle = -1;
      std::size_t done = 0;
      const bool open =
          platform::OpenFileTransacted(platform::DosPathOfHost(edited), handle) == platform::kDosOk;
      const bool wrote =
          open && platform::WriteFile(handle, "new\r\n", 5, done) == platform::kDosOk;
      WriteAt(7, 10, 0x1F, wrote ? "copy open" : "copy failed");
    }
    if (key.ch == 'q') {
      console::EndScreenMode();
      console::WriteOutput("probe done\r\n");
      platform::EndProcess(0);
    }
  }
}
