// Pictures of a job: vexul-view's SVG read back as XML and rendered by a
// real renderer, and its summary after whole jobs on the simulated machine
// and after machine files changed by hand.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "picture/job_picture.h"
#include "picture/svg.h"
#include "run_support.h"
#include "view/overlay.h"
#include "view/plan_file.h"

namespace vexul::test {
namespace {

// --- The SVG read back ------------------------------------------------------

struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  std::string attr(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? "" : it->second;
  }
  // Is an ancestor a <g> of this class?
  bool under(const std::string& cls) const {
    for (const Node* n = parent; n != nullptr; n = n->parent)
      if (n->name == "g" && n->attr("class") == cls) return true;
    return false;
  }
};

struct Document {
  std::unique_ptr<Node> root;
  std::string error;  // empty when the text is well-formed XML

  void all(const Node& n, const std::string& name, std::vector<const Node*>& out) const {
    if (n.name == name) out.push_back(&n);
    for (const auto& c : n.children) all(*c, name, out);
  }
  std::vector<const Node*> all(const std::string& name) const {
    std::vector<const Node*> out;
    if (root) all(*root, name, out);
    return out;
  }
  const Node* by_id(const std::string& id) const {
    for (const std::string name : {"g", "polyline", "circle", "rect"})
      for (const Node* n : all(name))
        if (n->attr("id") == id) return n;
    return nullptr;
  }
};

Document parse_xml(const std::string& text) {
  struct Builder {
    std::unique_ptr<Node> root;
    Node* at = nullptr;
  } b;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &b);
  XML_SetElementHandler(
      p,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto* b = static_cast<Builder*>(data);
        auto n = std::make_unique<Node>();
        n->name = name;
        for (int i = 0; atts[i] != nullptr; i += 2) n->attrs[atts[i]] = atts[i + 1];
        n->parent = b->at;
        Node* raw = n.get();
        if (b->at == nullptr)
          b->root = std::move(n);
        else
          b->at->children.push_back(std::move(n));
        b->at = raw;
      },
      [](void* data, const XML_Char*) {
        auto* b = static_cast<Builder*>(data);
        b->at = b->at->parent;
      });
  XML_SetCharacterDataHandler(p, [](void* data, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(data);
    if (b->at != nullptr) b->at->text.append(s, len);
  });
  Document d;
  if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR)
    d.error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(p));
  else
    d.root = std::move(b.root);
  XML_ParserFree(p);
  return d;
}

using Place = std::pair<double, double>;  // hole-file units, Y up
using Places = std::multiset<Place>;

// The circles of the holes drawn in one outcome group, at their places.
Places holes_drawn(const Document& d, const std::string& outcome) {
  Places out;
  const Node* holes = d.by_id("holes");
  if (holes == nullptr) return out;
  std::vector<const Node*> circles;
  d.all(*holes, "circle", circles);
  for (const Node* c : circles)
    if (c->under(outcome)) out.insert({std::stod(c->attr("cx")), -std::stod(c->attr("cy"))});
  return out;
}

std::vector<Place> points_of(const Node* polyline) {
  std::vector<Place> out;
  if (polyline == nullptr) return out;
  std::istringstream in(polyline->attr("points"));
  std::string pair;
  while (in >> pair) {
    const size_t comma = pair.find(',');
    out.push_back({std::stod(pair.substr(0, comma)), -std::stod(pair.substr(comma + 1))});
  }
  return out;
}

std::string all_text(const Document& d) {
  std::string s;
  for (const Node* t : d.all("text")) s += t->text + "\n";
  return s;
}

// --- Running the programs ---------------------------------------------------

const std::string kView = VEXUL_BUILD_DIR "/vexul-view";

RunResult view(const ScratchDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.program = kView;
  o.env["SOURCE_DATE_EPOCH"] = "1798000000";
  return run_vexul(dir, o);
}

Document picture_of(const ScratchDir& dir, const std::string& name = "picture.svg") {
  Document d = parse_xml(dir.read(name));
  EXPECT_EQ(d.error, "") << "the picture is not well-formed XML";
  return d;
}

std::string hole_lines(const std::vector<Place>& holes) {
  std::string s;
  char buf[32];
  for (auto [x, y] : holes) {
    std::snprintf(buf, sizeof buf, "X+%05dY+%05d\n", static_cast<int>(x), static_cast<int>(y));
    s += buf;
  }
  return s;
}

// Renders with librsvg; a file that no viewer can open fails here.
void expect_renders(const ScratchDir& dir, const std::string& svg) {
  const std::string png = dir.file("render.png");
  const std::string cmd = "rsvg-convert -o '" + png + "' '" + dir.file(svg) + "' 2>'" + dir.file("render.err") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << svg << ": " << dir.read("render.err");
  EXPECT_EQ(dir.read("render.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// cof 20/20: a full X step is 5 units (2 half steps), a half Y step 2.5 units;
// thresholds of 4 units.
constexpr const char* kConfig = "1 20 20 0.004 0.004 80 4 30 4 6 10 4 4\n";

// --- The picture of a hole file ---------------------------------------------

// Given text lines and a line that carries only Y, it should draw what the
// machine will bore: one circle per coordinate line, the X kept from before.
TEST(View, SmallJobHasOneCirclePerHoleAtItsPlaceAndThePathInJobOrder) {
  ScratchDir dir;
  dir.write("job.drl", "%\nM48 test\nX+00500Y+00300\nX+00100Y+00300\nY+00100\nX+00900Y+00900\nM30\n");
  const std::vector<Place> order = {{500, 300}, {100, 300}, {100, 100}, {900, 900}};
  RunResult r = view(dir, {"job.drl", "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 holes\n");
  Document d = picture_of(dir);
  EXPECT_EQ(holes_drawn(d, "planned"), Places(order.begin(), order.end()));
  std::vector<const Node*> circles;
  d.all(*d.by_id("holes"), "circle", circles);
  EXPECT_EQ(circles.size(), order.size());

  std::vector<Place> path = {{0, 0}};
  path.insert(path.end(), order.begin(), order.end());
  EXPECT_EQ(points_of(d.by_id("path")), path);
  EXPECT_EQ(points_of(d.by_id("travel-home")), (std::vector<Place>{{900, 900}, {0, 0}}));
  const Node* first = d.by_id("first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::stod(first->attr("cx")), 500);
  EXPECT_EQ(std::stod(first->attr("cy")), -300);

  const std::string texts = all_text(d);
  EXPECT_NE(texts.find("job.drl"), std::string::npos);
  EXPECT_NE(texts.find("2026-12-23 04:26 UTC"), std::string::npos) << texts;
  EXPECT_NE(texts.find("4 holes"), std::string::npos);
  EXPECT_NE(texts.find("+X"), std::string::npos);
  EXPECT_NE(texts.find("home (0, 0)"), std::string::npos);
  EXPECT_NE(texts.find("hole-file units"), std::string::npos) << "no unit known: the scale is in units";
  expect_renders(dir, "picture.svg");

  // Row by row, as the answer Y bores them: by Y, then X.
  r = view(dir, {"job.drl", "--order", "rows", "-o", "rows.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(points_of(picture_of(dir, "rows.svg").by_id("path")),
            (std::vector<Place>{{0, 0}, {100, 100}, {100, 300}, {500, 300}, {900, 900}}));
}

TEST(View, UnitGivesAScaleInMillimetresAndAPlanBesideGivesTheDrill) {
  ScratchDir dir;
  dir.write("board-1.drl", "D 0.80mm 2\nX+00100Y+00100\nX+02100Y+01100\n");
  RunResult r = view(dir, {"board-1.drl", "--hole-unit", "0.001in", "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(all_text(picture_of(dir)).find(" mm"), std::string::npos);
  EXPECT_NE(all_text(picture_of(dir)).find("holes span 50.8 mm x 25.4 mm"), std::string::npos)
      << all_text(picture_of(dir));

  dir.write("other.plan.json", R"({"unit_mm": 0.01, "jobs": [{"file": "other.drl", "diameter_mm": 3}]})");
  dir.write("a-broken.plan.json", "{");
  dir.write("board.plan.json", R"({"source": "board.drl", "unit_mm": 0.01, "map": {"x": [0, 1], "y": [0, 1]},
    "jobs": [{"file": "board-1.drl", "diameter_mm": 0.8, "tools": ["T1"], "holes": 2, "slots_left_out": 0}],
    "warnings": []})");
  r = view(dir, {"board-1.drl", "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("a-broken.plan.json: not valid JSON; passed over"), std::string::npos) << r.err;
  Document d = picture_of(dir);
  const Node* holes = d.by_id("holes");
  ASSERT_NE(holes, nullptr);
  std::vector<const Node*> circles;
  d.all(*holes, "circle", circles);
  ASSERT_EQ(circles.size(), 2u);
  for (const Node* c : circles) EXPECT_EQ(c->attr("r"), "40") << "0.8 mm across in units of 0.01 mm";
  EXPECT_NE(all_text(d).find("2 holes, drill 0.80 mm"), std::string::npos) << "in the title";
  EXPECT_NE(all_text(d).find("holes span 20 mm x 10 mm"), std::string::npos);
}

// A disk whose folders hold nothing: what is on the system's disk stays unseen.
class EmptyFolders : public RecordingDisk {
 public:
  int list_folder(const std::string&, std::vector<std::string>&) override { return 0; }
};

// Given a hole file in a folder of its own, named bare or by its folder, the
// plan beside it is found and named by the folder's listing through the disk
// the view was given, and only through it.
TEST(View, ThePlanBesideAHoleFileIsFoundThroughTheDisk) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  dir.write("sub/board-1.txt", "X+00100Y+00100\n");
  dir.write("sub/board.plan.json", R"({"unit_mm": 0.01, "jobs": [{"file": "board-1.txt", "diameter_mm": 0.8}]})");
  for (const std::string& hole_file : {dir.file("sub/board-1.txt"), std::string("board-1.txt")}) {
    SCOPED_TRACE(hole_file);
    const bool bare = hole_file == "board-1.txt";
    const std::string here = std::filesystem::current_path().string();
    if (bare) std::filesystem::current_path(dir.file("sub"));
    RecordingDisk disk;
    const view::PlanBeside found = view::find_plan_beside(disk, hole_file);
    EmptyFolders empty;
    const view::PlanBeside unseen = view::find_plan_beside(empty, hole_file);
    if (bare) std::filesystem::current_path(here);
    ASSERT_TRUE(found.plan.has_value());
    EXPECT_EQ(found.path, bare ? "board.plan.json" : dir.file("sub/board.plan.json"));
    EXPECT_EQ(disk.seen.front(), "list the folder");
    EXPECT_EQ(disk.of("board.plan.json").front(), "open board.plan.json");
    EXPECT_FALSE(unseen.plan.has_value());
  }
}

TEST(View, OutsideTextsAreEscapedAndTheFileStaysValid) {
  ScratchDir dir;
  const std::string name = "a&b<c>\"'\xff\x01.drl";
  dir.write(name, "X+00100Y+00100\n");
  RunResult r = view(dir, {name, "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  Document d = picture_of(dir);
  EXPECT_NE(all_text(d).find("a&b<c>\"'\xEF\xBF\xBD\xEF\xBF\xBD.drl"), std::string::npos) << all_text(d);
  expect_renders(dir, "picture.svg");
}

TEST(View, EscapeAndNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
      {"\xd0\x94 0.80", "\xd0\x94 0.80"},        // UTF-8 stays
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form does not
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // nor a surrogate
      {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // nor a cut-off sequence
      {std::string("a\0b\tc", 5), "a\xEF\xBF\xBD" "b\tc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(picture::escape(in), out);
  EXPECT_EQ(picture::num(2.5), "2.5");
  EXPECT_EQ(picture::num(-0.001), "0");
  EXPECT_EQ(picture::num(1000), "1000");
  EXPECT_EQ(picture::num(1.005e3), "1005");
  EXPECT_EQ(picture::num(-12.345), "-12.35");
}

TEST(View, BadInputEndsWithStatusOneAndLeavesNoPicture) {
  struct Case {
    std::vector<std::string> args;
    std::string machine, config, expect;
  };
  const std::vector<Case> cases = {
      {{"missing.drl", "-o", "picture.svg"}, "", kConfig, "missing.drl: No such file or directory"},
      {{"big.drl", "-o", "picture.svg"}, "", kConfig, "big.drl: line 2: X value 40000 is above 32767"},
      {{"job.drl"}, "", kConfig, "no picture file (-o)"},
      {{"job.drl", "-o", "./job.drl"}, "", kConfig, "the picture would be written over job.drl"},
      {{"job.drl", "-o", "none/picture.svg"}, "", kConfig, "none/picture.svg: No such file or directory"},
      {{"job.drl", "-o", "picture.svg", "--hole-unit", "3 furlongs"}, "", kConfig, "--hole-unit takes a length"},
      {{"job.drl", "-o", "picture.svg", "--unit", "0.01mm"}, "", kConfig,
       "unknown option --unit (the hole-file unit is --hole-unit LENGTH)"},
      {{"job.drl", "-o", "picture.svg", "--order", "best"}, "", kConfig, "--order takes file or rows"},
      {{"job.drl", "-o", "picture.svg", "--colour"}, "", kConfig, "unknown option --colour"},
      {{"job.drl", "-o", "picture.svg", "--plan", "none.plan.json"}, "", kConfig, "none.plan.json: cannot be read"},
      {{"job.drl", "-o", "picture.svg", "--machine", "machine.json"}, R"({"state": {"x": 40001}})", kConfig,
       "state.x: 40001 is out of range"},
      {{"job.drl", "-o", "picture.svg", "--machine", "machine.json"}, "{}", "1 0 20 0.004 0.004 80 4 30 4 6 10 4 4\n",
       "setting cof_pox is 0"},
      {{"job.drl", "-o", "picture.svg", "--machine", "machine.json", "--cfg", "none.cfg"}, "{}", kConfig,
       "none.cfg: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    ScratchDir dir;
    dir.write("job.drl", "X+00100Y+00100\n");
    dir.write("big.drl", "X+00100Y+00100\nX+40000Y+00100\n");
    dir.write("vexul.cfg", c.config);
    if (!c.machine.empty()) dir.write("machine.json", c.machine);
    RunResult r = view(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no summary of a picture not drawn";
    EXPECT_FALSE(dir.exists("picture.svg"));
    EXPECT_FALSE(dir.exists("picture.svg.tmp"));
    EXPECT_EQ(dir.read("job.drl"), "X+00100Y+00100\n");
  }
}

// --- After a run on the simulated machine -----------------------------------

const std::vector<Place> kBoard = {{200, 200}, {1000, 200}, {1000, 1000}, {200, 1000}, {600, 600}, {620, 640}};

// The board bored on the simulated machine, keys from a script.
void bore(const ScratchDir& dir, const std::string& keys, const nlohmann::json& machine = nlohmann::json::object()) {
  dir.write("vexul.cfg", kConfig);
  dir.write("board.drl", hole_lines(kBoard));
  dir.write("machine.json", machine.dump());
  RunOptions o;
  o.args = {"board.drl"};
  o.keys = keys;
  run_vexul(dir, o);
}

RunResult view_run(const ScratchDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"board.drl", "--machine", "machine.json", "-o", "picture.svg"};
  args.insert(args.end(), extra.begin(), extra.end());
  return view(dir, args);
}

TEST(View, WholeJobIsAllBored) {
  for (const std::string keys : {"N", "Y"}) {
    SCOPED_TRACE(keys);
    ScratchDir dir;
    bore(dir, keys);
    ASSERT_EQ(machine_state(dir)["plunges"].size(), kBoard.size());
    RunResult r = view_run(dir, {"--order", keys == "Y" ? "rows" : "file"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSimulatedSummary + "6 holes, 6 bored, 0 not bored, 0 off place, 0 plunges with no hole, 0 faults\n");
    Document d = picture_of(dir);
    EXPECT_EQ(holes_drawn(d, "bored"), Places(kBoard.begin(), kBoard.end()));
    EXPECT_TRUE(holes_drawn(d, "not-bored").empty());
    EXPECT_EQ(d.by_id("stray"), nullptr);
    EXPECT_NE(all_text(d).find(r.out.substr(0, r.out.size() - 1)), std::string::npos) << "the counts in the title";
  }
}

// Given the job bored twice on one machine file, the second run should be
// judged alone, and with --all-runs both; a run cancelled at hole 3 and
// resumed should be judged whole, as one job.
TEST(View, TheLastRunOfTheJobIsJudgedAndEveryRunOnRequest) {
  const std::string all_bored = "6 holes, 6 bored, 0 not bored, 0 off place, 0 plunges with no hole, 0 faults";
  ScratchDir twice;
  bore(twice, "N");
  run_vexul(twice, {{"board.drl"}, "N"});
  RunResult r = view_run(twice);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSimulatedSummary + all_bored +
                       "; the last run, run 2 of the machine file (--all-runs: every run)\n");
  r = view_run(twice, {"--all-runs"});
  EXPECT_EQ(r.out, kSimulatedSummary +
                       "6 holes, 6 bored (6 more than once), 0 not bored, 0 off place, 0 plunges with no hole, 0 faults\n");

  ScratchDir resumed;
  bore(resumed, "Naa\x1b");
  ASSERT_EQ(machine_state(resumed)["plunges"].size(), 2u);
  run_vexul(resumed, {{"board.drl"}, "NY"});
  r = view_run(resumed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSimulatedSummary +
                       "6 holes, 6 bored (1 more than once), 0 not bored, 0 off place, 0 plunges with no hole, 0 faults\n");
  // Bored again after the job cut and resumed: the last two runs are one job.
  run_vexul(resumed, {{"board.drl"}, "Naa\x1b"});
  run_vexul(resumed, {{"board.drl"}, "NY"});
  r = view_run(resumed);
  EXPECT_EQ(r.out, kSimulatedSummary + "6 holes, 6 bored (1 more than once), 0 not bored, 0 off place, 0 plunges with "
                                       "no hole, 0 faults; the last run, runs 3 to 4 of the machine file (--all-runs: every run)\n");
}

// Given a plan made in another unit than --hole-unit, or with other
// cof_pox and cof_poy than --cfg's, the picture should say so: both count
// hole-file units, and one of them is of another length.
TEST(View, APlanOfAnotherUnitOrOtherSettingsIsNamed) {
  ScratchDir dir;
  bore(dir, "N");
  dir.write("board.plan.json", R"({"unit_mm": 0.01, "cof": {"cof_pox": 26, "cof_poy": 20},
    "jobs": [{"file": "board.drl", "diameter_mm": 0.8}]})");
  RunResult r = view(dir, {"board.drl", "--hole-unit", "0.001in", "-o", "picture.svg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the plan was made in hole-file units of 0.01mm, not the 0.0254mm of --hole-unit"),
            std::string::npos)
      << r.err;
  r = view_run(dir);
  EXPECT_NE(r.err.find("the plan was made with cof_pox 26 and cof_poy 20 (units of 0.01mm), vexul.cfg has 20 and 20"),
            std::string::npos)
      << r.err;
  dir.write("board.plan.json", R"({"unit_mm": 0.01, "cof": {"cof_pox": 20, "cof_poy": 20},
    "jobs": [{"file": "board.drl", "diameter_mm": 0.8}]})");
  EXPECT_EQ(view_run(dir).err, "") << "the plan's own settings";
}

// Given hundreds of stalls where a homing creeps, off the board, and one
// slip at a hole, the slip should be drawn where it happened and the stalls
// summed up in one line of the legend, not labelled over each other.
TEST(View, FaultsOffTheBoardAreOneLineOfTheLegend) {
  ScratchDir dir;
  bore(dir, "N");
  nlohmann::json m = machine_state(dir);
  for (int i = 0; i < 300; ++i)
    m["faults"].push_back({{"kind", "stall"}, {"motor", 1}, {"x", -4 - i % 3}, {"y", 0}, {"tool", 0}, {"detail", 90000}});
  m["faults"].push_back({{"kind", "slip"}, {"motor", 1}, {"x", 400}, {"y", 80}, {"tool", 0}, {"detail", 3}});
  dir.write("machine.json", m.dump());
  RunResult r = view_run(dir, {"--all-runs"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find(", 301 faults"), std::string::npos) << r.out;
  Document d = picture_of(dir);
  std::vector<const Node*> marks;
  d.all(*d.by_id("faults"), "path", marks);
  ASSERT_EQ(marks.size(), 1u) << "the slip alone is drawn on the board";
  EXPECT_EQ(marks[0]->attr("class"), "slip");
  std::string legend = all_text(d);  // its lines broken to fit, read as one
  std::replace(legend.begin(), legend.end(), '\n', ' ');
  EXPECT_NE(legend.find("off the board, not drawn: St stall x300"), std::string::npos) << legend;
}

// Given a hole at X 0 where the +Y arrow ends, the +Y label should stand
// left of the widest hole's edge, not under it; the scale should give its
// length in hole-file units and in millimetres.
TEST(View, TheYLabelIsClearOfTheHolesAndTheScaleGivesMillimetres) {
  ScratchDir dir;
  dir.write("job.drl", "X+00000Y+00200\nX+01200Y+00000\nX+01200Y+01200\n");
  RunResult r = view(dir, {"job.drl", "--hole-unit", "0.01mm", "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  Document d = picture_of(dir);
  const double widest = 50;  // 1 mm across, at 0.01 mm a unit
  bool found = false;
  for (const Node* t : d.all("text")) {
    if (t->text != "+Y") continue;
    found = true;
    EXPECT_EQ(t->attr("text-anchor"), "end");
    EXPECT_LT(std::stod(t->attr("x")), -widest);
  }
  EXPECT_TRUE(found);
  std::vector<const Node*> scale;
  d.all(*d.by_id("scale"), "text", scale);
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_EQ(scale[0]->text, "200 hole-file units = 2 mm");
}

// Given a power cut in the middle of the job and no second run, the holes
// not bored should be exactly those after the cut.
TEST(View, RunCutShortAndNotResumedLeavesTheHolesAfterTheCutNotBored) {
  ScratchDir dir;
  // A whole run takes some 32000 data writes, 24000 of them before the first hole.
  bore(dir, "N", {{"params", {{"inject", {{"cut_after_writes", 28500}}}}}});
  const size_t k = machine_state(dir)["plunges"].size();
  ASSERT_GT(k, 0u);
  ASSERT_LT(k, kBoard.size());
  RunResult r = view_run(dir);
  EXPECT_EQ(r.status, 3);
  const size_t rest = kBoard.size() - k;
  EXPECT_EQ(r.out, kSimulatedSummary + "6 holes, " + std::to_string(k) + " bored, " + std::to_string(rest) +
                       " not bored, 0 off place, 0 plunges with no hole, 0 faults\n");
  Document d = picture_of(dir);
  EXPECT_EQ(holes_drawn(d, "bored"), Places(kBoard.begin(), kBoard.begin() + k));
  EXPECT_EQ(holes_drawn(d, "not-bored"), Places(kBoard.begin() + k, kBoard.end()));
  expect_renders(dir, "picture.svg");
}

// The machine file of a whole job changed by hand, as if the machine had
// done something else; every change shows in the summary and the picture.
TEST(View, MachineFileChangedByHandIsReportedTruthfully) {
  ScratchDir base;
  bore(base, "N");
  const nlohmann::json whole = machine_state(base);
  ASSERT_EQ(whole["plunges"].size(), kBoard.size());
  // The first hole (200, 200) went down at half steps (80, 80).
  ASSERT_EQ(whole["plunges"][0]["x"], 80);
  ASSERT_EQ(whole["plunges"][0]["y"], 80);
  struct Case {
    std::string what;
    void (*change)(nlohmann::json&);
    int status;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"a plunge far from every hole", [](nlohmann::json& m) { m["plunges"].push_back({{"x", 2000}, {"y", 2000}}); },
       3, "6 holes, 6 bored, 0 not bored, 0 off place, 1 plunges with no hole, 0 faults"},
      {"the first hole bored again", [](nlohmann::json& m) { m["plunges"].push_back({{"x", 80}, {"y", 80}}); }, 0,
       "6 holes, 6 bored (1 more than once), 0 not bored, 0 off place, 0 plunges with no hole, 0 faults"},
      {"the first plunge 8 half steps (20 units) along X", [](nlohmann::json& m) { m["plunges"][0]["x"] = 88; }, 3,
       "6 holes, 5 bored, 0 not bored, 1 off place, 0 plunges with no hole, 0 faults"},
      {"the first plunge 2 half steps (5 units: within one step and the threshold)",
       [](nlohmann::json& m) { m["plunges"][0]["x"] = 82; }, 0,
       "6 holes, 6 bored, 0 not bored, 0 off place, 0 plunges with no hole, 0 faults"},
      {"the last plunge gone", [](nlohmann::json& m) { m["plunges"].erase(m["plunges"].size() - 1); }, 3,
       "6 holes, 5 bored, 1 not bored, 0 off place, 0 plunges with no hole, 0 faults"},
      {"a slip, a dragged tool and two stalls at one place, and one dropped",
       [](nlohmann::json& m) {
         m["faults"].push_back({{"kind", "slip"}, {"motor", 1}, {"x", 400}, {"y", 80}, {"tool", 0}, {"detail", 3}});
         m["faults"].push_back(
             {{"kind", "dragged_tool"}, {"motor", 0}, {"x", 400}, {"y", 400}, {"tool", 210}, {"detail", 2}});
         for (int i = 0; i < 2; ++i)
           m["faults"].push_back(
               {{"kind", "stall"}, {"motor", 1}, {"x", 200}, {"y", 400}, {"tool", 0}, {"detail", 90000}});
         m["faults_dropped"] = 1;
       },
       3, "6 holes, 6 bored, 0 not bored, 0 off place, 0 plunges with no hole, 5 faults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("vexul.cfg", kConfig);
    dir.write("board.drl", hole_lines(kBoard));
    nlohmann::json m = whole;
    c.change(m);
    dir.write("machine.json", m.dump());
    RunResult r = view_run(dir, {"--hole-unit", "0.01mm"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, kSimulatedSummary + c.summary + "\n");
    Document d = picture_of(dir);
    expect_renders(dir, "picture.svg");
    if (c.what.find("far") != std::string::npos) {
      const Node* stray = d.by_id("stray");
      ASSERT_NE(stray, nullptr);
      ASSERT_EQ(stray->children.size(), 1u);
      // 2000 half steps: 1000 full X steps of 5 units, 2000 half Y steps of 2.5.
      EXPECT_EQ(stray->children[0]->attr("cx"), "5000");
      EXPECT_EQ(stray->children[0]->attr("cy"), "-5000");
    }
    if (c.what.find("along X") != std::string::npos) {
      EXPECT_EQ(holes_drawn(d, "off-place"), (Places{{200, 200}}));
      EXPECT_NE(all_text(d).find("off 0.2 mm"), std::string::npos) << all_text(d);
    }
    if (c.what.find("again") != std::string::npos) {
      EXPECT_NE(all_text(d).find("x2"), std::string::npos);
    }
    if (c.what.find("slip") != std::string::npos) {
      const Node* faults = d.by_id("faults");
      ASSERT_NE(faults, nullptr);
      std::vector<const Node*> marks;
      d.all(*faults, "path", marks);
      ASSERT_EQ(marks.size(), 3u);
      EXPECT_EQ(marks[0]->attr("class"), "slip");
      EXPECT_EQ(marks[1]->attr("class"), "dragged_tool");
      EXPECT_EQ(marks[2]->attr("class"), "stall");
      std::vector<const Node*> labels;
      d.all(*faults, "text", labels);
      ASSERT_EQ(labels.size(), 3u);
      EXPECT_EQ(labels[0]->text, "S");
      EXPECT_EQ(labels[2]->text, "St x2") << "one mark for the faults of one kind at one place";
    }
  }
}

// --- vexul-plan --svg ------------------------------------------------------

// The holes of a hole file as vexul-plan writes them, in order, after the
// drill's name.
std::vector<Place> hole_file_places(const std::string& text) {
  std::vector<Place> out;
  std::istringstream in(text);
  std::string l;
  std::getline(in, l);
  for (int hx, hy; std::getline(in, l);)
    if (std::sscanf(l.c_str(), "X+%dY+%d", &hx, &hy) == 2) out.push_back({hx, hy});
  return out;
}

// The fill of each drill's holes, by the drill's name.
std::map<std::string, std::string> drill_fills(const Document& d) {
  std::map<std::string, std::string> out;
  for (const Node* g : d.all("g"))
    if (g->attr("class") == "planned") out[g->parent->attr("data-drill")] = g->attr("fill");
  return out;
}

TEST(View, PlanSvgDrawsEachJobInItsDrillsColourAndTheWholeBoard) {
  ScratchDir dir;
  dir.write("board.drl",
            "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\nX10.0Y20.0\nX30.0Y-5.0\nX12.344Y7.891\nT2\nX15.0Y15.0\nX5.0Y15.0\nM30\n");
  RunOptions o;
  o.args = {"--svg", "board.drl"};
  o.program = VEXUL_BUILD_DIR "/vexul-plan";
  RunResult r = run_vexul(dir, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("board-0.80mm.svg\nboard-1.00mm.svg\nboard.svg\nboard.plan.json\n"), std::string::npos) << r.out;

  const nlohmann::json plan = nlohmann::json::parse(dir.read("board.plan.json"));
  ASSERT_EQ(plan["jobs"].size(), 2u);
  Places every;
  std::map<std::string, std::string> fills;
  for (const auto& job : plan["jobs"]) {
    const std::string file = job["file"];
    SCOPED_TRACE(file);
    const std::vector<Place> holes = hole_file_places(dir.read(file));
    ASSERT_FALSE(holes.empty());
    const std::string svg = file.substr(0, file.rfind('.')) + ".svg";
    Document d = picture_of(dir, svg);
    EXPECT_EQ(holes_drawn(d, "planned"), Places(holes.begin(), holes.end()));
    std::vector<Place> path = {{0, 0}};
    path.insert(path.end(), holes.begin(), holes.end());
    EXPECT_EQ(points_of(d.by_id("path")), path);
    const double r_units = job["diameter_mm"].get<double>() / plan["unit_mm"].get<double>() / 2;
    for (const Node* c : d.all("circle")) {
      if (!c->under("planned")) continue;
      EXPECT_EQ(std::stod(c->attr("r")), r_units);
    }
    const auto f = drill_fills(d);
    ASSERT_EQ(f.size(), 1u);
    fills.insert(*f.begin());
    every.insert(holes.begin(), holes.end());
    expect_renders(dir, svg);
  }
  EXPECT_NE(fills.begin()->second, fills.rbegin()->second) << "each drill in a colour of its own";

  Document board = picture_of(dir, "board.svg");
  EXPECT_EQ(holes_drawn(board, "planned"), every);
  EXPECT_EQ(drill_fills(board), fills) << "the same colour as in the job's own picture";
  EXPECT_EQ(board.by_id("path"), nullptr);
  EXPECT_NE(all_text(board).find("2 drills, 5 holes"), std::string::npos);
  expect_renders(dir, "board.svg");

  // vexul-view finds the plan beside the hole file and draws the same.
  r = view(dir, {"board-0.80mm.txt", "-o", "picture.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 holes, drill 0.80 mm\n");
  EXPECT_EQ(holes_drawn(picture_of(dir), "planned"), holes_drawn(picture_of(dir, "board-0.80mm.svg"), "planned"));

  // Without --svg, no picture.
  ScratchDir plain;
  plain.write("board.drl", dir.read("board.drl"));
  o.args = {"board.drl"};
  ASSERT_EQ(run_vexul(plain, o).status, 0);
  EXPECT_FALSE(plain.exists("board.svg"));
}

// --- Tolerances per axis ----------------------------------------------------

// Given unequal tolerances (cof 20/20, thresholds 0.020 in X and 0.004 in Y:
// 5 + 20 = 25 units in X, 2.5 + 4 = 6.5 in Y), each offset of a plunge is
// judged against its own axis's: 10 units off in Y is off place though it
// would pass in X, and 10 units off in X is at its place though it would not
// pass in Y.
TEST(View, EachOffsetIsJudgedAgainstItsOwnAxissTolerance) {
  JobSettings js;
  js.cycle_travel[kMotorX] = js.cycle_travel[kMotorY] = 20;
  js.rehome_threshold[kMotorX] = 0.020;
  js.rehome_threshold[kMotorY] = 0.004;
  const struct {
    const char* what;
    int32_t dx, dy;  // half steps of the plunge off the hole's place
    picture::HoleResult outcome;
  } cases[] = {
      {"at its place", 0, 0, picture::HoleResult::bored},
      {"10 units off in X, within X's 25", 4, 0, picture::HoleResult::bored},
      {"5 units off in Y, within Y's 6.5", 0, 2, picture::HoleResult::bored},
      {"10 units off in Y, past Y's 6.5", 0, 4, picture::HoleResult::off_place},
      {"30 units off in X, past X's 25", 12, 0, picture::HoleResult::off_place},
  };
  const std::vector<Hole> holes = {{1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::MachineRecord record;
    // 5 units a full X step (2 half steps), 2.5 units a half Y step.
    record.plunges.push_back({400 + c.dx, 400 + c.dy});
    const view::Overlay o = view::compare(holes, record, js);
    ASSERT_EQ(o.holes.size(), 1u);
    EXPECT_TRUE(o.stray.empty());
    EXPECT_EQ(o.holes[0].outcome, c.outcome);
  }
}

// --- Size -------------------------------------------------------------------

TEST(View, TenThousandHolesBoredTwiceAreWellUnderTwoMegabytes) {
  std::vector<Hole> holes;
  sim::MachineRecord record;
  for (int i = 0; i < kMaxHoles; ++i) {
    const Hole h{static_cast<int16_t>(100 + (i % 100) * 300), static_cast<int16_t>(100 + (i / 100) * 300)};
    holes.push_back(h);
    // cof 20/20: 5 units a full X step (2 half steps), 2.5 units a half Y step.
    record.plunges.push_back({h.x / 5 * 2, static_cast<int32_t>(h.y / 2.5)});
    if (i % 7 == 0) record.plunges.push_back(record.plunges.back());
  }
  JobSettings js;
  js.cycle_travel[kMotorX] = js.cycle_travel[kMotorY] = 20;
  js.rehome_threshold[kMotorX] = js.rehome_threshold[kMotorY] = 0.004;
  view::Overlay o = view::compare(holes, record, js);
  const view::Summary s = view::summarise(o, record);
  EXPECT_EQ(s.bored, holes.size());
  EXPECT_EQ(s.more_than_once, (holes.size() + 6) / 7);
  picture::JobPicture p;
  p.title = "big.drl";
  p.machine = true;
  p.drills.push_back({"holes", picture::drill_colour(0), 0, std::move(o.holes)});
  p.path = holes;
  const std::string svg = picture::draw(p);
  EXPECT_LT(svg.size(), 1500000u);
  EXPECT_EQ(parse_xml(svg).error, "");
}

// --- The plan summary -------------------------------------------------------

TEST(View, PlanSummaryIsReadOrRefusedWithItsReason) {
  // A drill of slots only has no file, a tool of no size no diameter: read
  // as vexul reads them, for vexul to bore and the picture to draw alike.
  const char* good = R"({"source": "b.drl", "unit_mm": 0.0254, "jobs": [
      {"file": "b-1.drl", "diameter_mm": 0.8, "tools": ["T1", "T3"], "holes": 42},
      {"file": "b-2.drl", "diameter_mm": 1.0},
      {"file": null, "diameter_mm": 2.0, "tools": ["T4"]},
      {"file": "b-T5.txt", "diameter_mm": null, "tools": ["T5"]}]})";
  view::PlanRead r = view::parse_plan(good);
  ASSERT_TRUE(r.plan) << r.error;
  EXPECT_EQ(r.plan->unit_mm, 0.0254);
  ASSERT_EQ(r.plan->jobs.size(), 4u);
  EXPECT_EQ(r.plan->jobs[2].file, "");
  EXPECT_EQ(r.plan->jobs[3].diameter_mm, 0);
  EXPECT_EQ(r.plan->jobs[3].drill, "T5 no size");
  EXPECT_EQ(r.plan->jobs[0].tools, (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(r.plan->jobs[0].holes, 42);
  EXPECT_EQ(view::job_for(*r.plan, "dir/b-2.drl"), &r.plan->jobs[1]);
  EXPECT_EQ(view::job_for(*r.plan, "b-3.drl"), nullptr);

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"jobs": []})", "unit_mm is not a length above 0"},
      {R"({"unit_mm": -0.01, "jobs": []})", "unit_mm is not a length above 0"},
      {R"({"unit_mm": "0.01", "jobs": []})", "unit_mm is not a length above 0"},
      {R"({"unit_mm": 0.01})", "jobs is not a list"},
      {R"({"unit_mm": 0.01, "jobs": [7]})", "jobs[0] is not an object"},
      {R"({"unit_mm": 0.01, "jobs": [{"diameter_mm": 1}]})", "jobs[0].file is not a file name"},
      {R"({"unit_mm": 0.01, "jobs": [{"file": "a", "diameter_mm": 1}, {"file": "b", "diameter_mm": 0}]})",
       "jobs[1].diameter_mm is not a diameter above 0"},
      {R"({"unit_mm": 0.01, "jobs": [{"file": "a"}, {"file": null}, {"file": "./a"}]})",
       "jobs[2].file names the hole file of jobs[0] again: each is bored once"},
      {R"({"unit_mm": 0.01, "jobs": [], "x": )" + std::string(20, '[') + std::string(20, ']') + "}",
       "nested deeper, or holding more values, than a plan ever does"},
      {R"({"unit_mm": 0.01, "jobs": [], "x": [)" + [] {
             std::string s = "0";
             for (int i = 0; i < 300000; ++i) s += ",0";
             return s;
           }() + "]}",
       "nested deeper, or holding more values, than a plan ever does"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    r = view::parse_plan(text);
    EXPECT_FALSE(r.plan);
    EXPECT_EQ(r.error, error);
  }
}

}  // namespace
}  // namespace vexul::test
