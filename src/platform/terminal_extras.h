// What a terminal can show beside the cells of the screen: the cursor and
// the bell. A terminal that has them implements this next to Terminal; the
// console finds it with a cross-cast when it draws.
#pragma once

namespace vexul {

class TerminalExtras {
 public:
  virtual ~TerminalExtras() = default;
  // Where the console's cursor stands (screen column and row from 1) and
  // whether it is shown; takes effect with the next draw.
  virtual void set_cursor(int col, int row, bool visible) = 0;
  // Sounds the bell with the next draw.
  virtual void ring_bell() = 0;
};

}  // namespace vexul
