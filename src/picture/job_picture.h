// The picture of a job as SVG: holes, path, home corner and axes, scale,
// legend and title; after a run, what the machine really did to each hole,
// the plunges with no hole and the machine's faults.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "job/holes.h"

namespace vexul::picture {

// A place in hole-file units, which need not be whole.
struct Spot {
  double x, y;
};

enum class HoleResult {
  planned,    // no machine record to compare with
  not_bored,  // no plunge near it
  bored,      // every plunge near it went down at its place
  off_place,  // a plunge near it went down off its place
};

struct HoleMark {
  Hole hole;
  HoleResult outcome = HoleResult::planned;
  int times = 0;     // plunges at its place
  Spot plunge{};     // off_place: the plunge farthest from the hole
  double off = 0;    // off_place: how far, hole-file units
};

// The holes of one drill.
struct Drill {
  std::string name;     // legend text, such as "0.80 mm"
  std::string colour;   // SVG colour of its holes
  double diameter = 0;  // hole-file units; 0: not known, drawn at a fixed size
  std::vector<HoleMark> holes;
};

struct FaultMark {
  std::string kind;  // slip, stall, bad_pattern, hard_stop, dragged_tool
  Spot at;
};

// A plunge at a hole of one job made in another job's turn: bored with the
// other job's drill.
struct WrongDrill {
  Spot at;
  size_t turn;   // the drill in the spindle, by its index in drills
  size_t owner;  // the drill whose hole it is
};

struct JobPicture {
  std::string title;   // the hole file's name
  std::string date;    // when the picture was made
  std::string counts;  // the counts, on the line under the title
  double unit_mm = 0;  // one hole-file unit in millimetres; 0: not known
  std::vector<Drill> drills;
  std::vector<Hole> path;   // the holes in job order; empty: no path drawn
  bool machine = false;     // the holes carry outcomes from a machine record
  std::vector<Spot> stray;  // plunges with no hole near them
  std::vector<FaultMark> faults;
  // A whole board: each drill's holes keep its colour once bored, and
  // plunges made with the wrong drill are marked.
  bool by_drill = false;
  std::vector<WrongDrill> wrong_drill;
  // A board bored from both sides: which side this is ("front", "back"),
  // named in the title, and the pin axis it turns over about, hole-file
  // units of X; no axis: none drawn.
  std::string side;
  std::optional<double> pin_axis_x;
};

// The colour of the i-th drill of a board.
std::string drill_colour(size_t i);

// The pins of a board bored from both sides, in steel grey on either side.
constexpr const char* kPinColour = "#6b6b6b";

// The whole SVG document.
std::string draw(const JobPicture& picture);

}  // namespace vexul::picture
