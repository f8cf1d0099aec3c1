/*
 * Keeps a list's selection as index and row; the top entry is index - row + 1, so changing only
 * one of them scrolls the window.
 */
#include "screens/list_view.h"

namespace screens {

void ListView::MoveBy(int d) {
  index_ = static_cast<int16_t>(index_ + d);
  row_ = static_cast<int16_t>(row_ + d);
}

void ListView::Select(int index, int row) {
  index_ = static_cast<int16_t>(index);
  row_ = static_cast<int16_t>(row);
}

void ListView::SelectEntry(int index) {
  index_ = static_cast<int16_t>(index);
}

void ListView::ShowOnRow(int row) {
  row_ = static_cast<int16_t>(row);
}

}  // namespace screens
