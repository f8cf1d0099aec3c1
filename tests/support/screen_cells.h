// The cells of the emulated screen, read back by tests: the characters of
// a row and one cell's character or attribute (absolute, 1-based).
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/console.h"

namespace screen_cells {

// The characters of row `row` from column `from` on, `count` of them (to
// the end of the row when negative).
inline std::string RowText(int row, int from = 1, int count = -1) {
  const int columns = platform::console::Columns();
  if (count < 0) count = columns - from + 1;
  std::string text;
  for (int c = from; c < from + count && c <= columns; ++c)
    text.push_back(static_cast<char>(platform::console::CellAt(c, row).ch));
  return text;
}

inline uint8_t AttrAt(int column, int row) {
  return platform::console::CellAt(column, row).attr;
}
inline uint8_t CharAt(int column, int row) {
  return platform::console::CellAt(column, row).ch;
}

}  // namespace screen_cells
