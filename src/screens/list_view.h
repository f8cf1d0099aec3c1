// The selection of a list shown in a window of rows: the boot menu's list
// and the editor's ten list rows. The window shows consecutive entries; the
// selected entry stands on one of its rows, so the entry on any row follows
// from the selection (EntryOnRow). Drawing is the caller's: the view keeps
// where the selection is and what is known of the list's ends.
#pragma once

#include <cstdint>

namespace screens {

class ListView {
 public:
  // The selected entry and the window row it stands on.
  int Index() const { return index_; }
  int Row() const { return row_; }
  // The entry on window row r (row 1 shows TopIndex()).
  int EntryOnRow(int r) const { return index_ - row_ + r; }
  int TopIndex() const { return EntryOnRow(1); }

  // The selection moves d entries within the window: index and row together.
  void MoveBy(int d);
  // The selection on entry index, standing on window row row.
  void Select(int index, int row);
  // The selection on entry index; the row stays.
  void SelectEntry(int index);
  // The window moves so that the selected entry stands on row.
  void ShowOnRow(int row);
  // Entry first on the top row.
  void Home(int first) { Select(first, 1); }

  // What is known of the ends. True only once the selection was found on
  // the first (last) entry, so that a move that way changes nothing; false
  // when not known, so that the move is tried and finds the end itself.
  bool AtFirst() const { return atFirst_; }
  bool AtLast() const { return atLast_; }
  void NoteAtFirst(bool atFirst) { atFirst_ = atFirst; }
  void NoteAtLast(bool atLast) { atLast_ = atLast; }
  void ForgetEnds() { atFirst_ = atLast_ = false; }

 private:
  // Sixteen bits, as the list's entries are counted.
  int16_t index_ = 0;
  int16_t row_ = 0;
  bool atFirst_ = false;
  bool atLast_ = false;
};

}  // namespace screens
