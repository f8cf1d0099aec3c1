// The program entry: unit initialisation, integrity self-check, StartUp,
// MainLoop, then the end with code 0.
#pragma once

namespace frame {
int Main(int argc, char** argv);
}
