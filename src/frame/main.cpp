// The program entry.
#include "frame/main.h"

int main(int argc, char** argv) {
  return frame::Main(argc, argv);
}
