#include "quorvane_tool/mods/convert_pdf_svg/cutline_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::convert_pdf_svg {
namespace {

using Paths = std::vector<std::string>;

TEST(PathComplexity, CountsCommandLettersOnly) {
  struct Case {
    std::string d;
    PathComplexity expected;
  };
  const std::vector<Case> cases = {
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z", {0, 5, true, 5}},
      {"m 0 0 l 10 0 l 10 10 l 0 10 z", {0, 5, true, 5}},
      {"M 0 0 L 1 0 L 1 1 L 0 1 L 0 0 Z", {0, 6, true, 6}},
      {"M 0 0 L 1 0 L 1 1 L 0 1 H 0 Z", {0, 6, true, 6}},  // MLLLHZ
      {"M 0 0 L 1 0 L 1 1 H 0 Z", {0, 5, false, 5}},        // MLLHZ is not one of them
      {"M 0 0 L 1 0 H 1 V 0 H 0 Z", {0, 6, true, 6}},  // MLHVHZ
      {"M 0 0 H 1 V 1 H 0 Z", {0, 5, false, 5}},       // MHVHZ is no rectangle
      {"M 0 0 C 1 1 2 2 3 3 C 1 1 2 2 3 3 C 1 1 2 2 3 3 C 1 1 2 2 3 3 Z", {4, 6, false, 18}},
      {"M 0 0 L 1 0 Z", {0, 3, false, 3}},
      {"M 1 1 S 2 2 3 3 T 4 4 Z", {0, 2, false, 2}},  // S and T count nothing
      {"M 1e5 2 q 1 1 1 1 a 1 1 0 0 0 1 1", {2, 3, false, 9}},  // the exponent e counts nothing
      // Two rectangles in one string: 10 commands, no simple rectangle.
      {"M 0 0 L 1 0 L 1 1 L 0 1 Z M 2 2 L 3 2 L 3 3 L 2 3 Z", {0, 10, false, 10}},
      {"M L L L L L L", {0, 7, false, 7}},
      {"", {0, 0, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(calculate_path_complexity(c.d), c.expected);
  }
}

TEST(PickCutlinePath, LargeCandidatesThenMostComplex) {
  const std::string rect100 = "M 0 0 L 10 0 L 10 10 L 0 10 Z";            // area 100, score 5
  const std::string curvy96 = "M 0 0 C 0 0 12 0 12 0 C 12 8 12 8 12 8 L 0 8 Z";  // 96, score 11
  const std::string curvy94 = "M 0 0 C 0 0 47 0 47 0 C 47 2 47 2 47 2 L 0 2 Z";  // 94, score 11
  struct Case {
    const char* name;
    Paths paths;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"only lines and open corners", {"M 0 0 L 5 5", "M 0 0 L 9 0 L 9 9", "M 0 0 L 9 0 L 9 9 L 0 5"},
       std::nullopt},
      {"a closed triangle is a cut line", {"M 0 0 L 5 5", "M 0 0 L 9 0 L 9 9 Z"}, "M 0 0 L 9 0 L 9 9 Z"},
      {"so is one closed by its last point", {"M 0 0 L 9 0 L 9 9 L 0 0"}, "M 0 0 L 9 0 L 9 9 L 0 0"},
      {"single rectangle", {rect100}, rect100},
      {"letters without numbers are skipped", {"M L L L Z"}, std::nullopt},
      {"96 reaches 95 % of 100", {rect100, curvy96}, curvy96},
      {"94 does not", {rect100, curvy94}, rect100},
      {"equal scores: the first wins", {"M 10 10 L 20 10 L 20 20 L 10 20 Z", rect100},
       "M 10 10 L 20 10 L 20 20 L 10 20 Z"},
      {"all areas 0: highest score", {"M 0 0 L 1 0 L 2 0 L 3 0 Z", "M 0 0 L 1 0 L 2 0 L 3 0 L 4 0 Z"},
       "M 0 0 L 1 0 L 2 0 L 3 0 L 4 0 Z"},
      {"a small complex path loses to a big box",
       {"M 0 0 C 1 1 2 2 3 3 C 1 1 2 2 3 3 Z", rect100}, rect100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_cutline_path(c.paths, 200, 100), c.expected);
    EXPECT_EQ(pick_cutline_path(c.paths, 0, -5), c.expected);  // the page size plays no part
  }
}

TEST(BboxOfSubpath, ReadsBlankSeparatedPieces) {
  struct Case {
    std::string dsub;
    std::optional<geometry::Box> expected;
  };
  const std::vector<Case> cases = {
      {"M 0 0 C 0 -5 10 -5 10 0 Z", geometry::Box{0, -5, 10, 0}},
      {"M 10,20 L 30,40 Z", std::nullopt},  // "10,20" reads as no number
      {"M 1 2 3 Z", geometry::Box{1, 2, 3, 2}},
      {"m0 0l50 0l50 50z", std::nullopt},
      {"m 0 0 l 50 0 l 50 50 z", geometry::Box{0, 0, 50, 50}},
      {"M1 2L3 4Z", geometry::Box{1, 2, 3, 4}},  // upper-case letters become blanks
      {"M 5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsub);
    EXPECT_EQ(bbox_of_subpath(c.dsub), c.expected);
  }
}

TEST(PickOutermostClosedPath, LargestClosedSubpath) {
  struct Case {
    Paths paths;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"M 0 0 L 10 0 L 10 10", "M 1 1 L 2 2"}, "M 0 0 L 10 0 L 10 10"},
      {{"M 0 0 L 10 0 L 10 10 Z M 20 20 L 50 20 L 50 50 Z"}, "M 20 20 L 50 20 L 50 50 Z"},
      {{"M 0 0 L 10 0 L 10 10 Z", "M 20 20 L 30 20 L 30 30 Z"}, "M 0 0 L 10 0 L 10 10 Z"},
      {{"M 0 0 L 10 0 Z"}, "M 0 0 L 10 0 Z"},
      {{"M 0 0 L 10 0 L 10 10 M 20 20 L 30 20 L 30 30 Z"}, "M 20 20 L 30 20 L 30 30 Z"},
      {{"M 0 0 L 1 0 L 1 1 Z m0 0l50 0l50 50z"}, "M 0 0 L 1 0 L 1 1 Z"},
      {{"M 0 0 L 1 0 L 1 1 Z m 0 0 l 50 0 l 50 50 z"}, "m 0 0 l 50 0 l 50 50 z"},
      // Closed subpaths without numbers are no candidates: the first path stands.
      {{"M Z", "M 0 0 L 1 1"}, "M Z"},
      // Line breaks are ordinary characters inside a subpath.
      {{"M 0 0\nL 9 0\nL 9 9\nZ"}, "M 0 0\nL 9 0\nL 9 9\nZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.empty() ? std::string("(none)") : c.paths.front());
    EXPECT_EQ(pick_outermost_closed_path(c.paths), c.expected);
  }
}

TEST(EnsureClosed, ClosesNearlyMeetingEnds) {
  struct Case {
    std::string d;
    std::string expected;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"", "", false},
      {"   ", "   ", false},
      {"M 0 0 L 10 10 z\n", "M 0 0 L 10 10 z\n", true},
      {"M 5 5", "M 5 5", false},
      {"M 0 0 L 100 0 L 100 100 L 0 0.5", "M 0 0 L 100 0 L 100 100 L 0 0.5 Z", true},
      {"M 0 0 L 100 0 L 100 100 L 0 2", "M 0 0 L 100 0 L 100 100 L 0 2", false},
      {"M 0 0 L 30 0 L 30 40 L 0 40 L 0 0.5", "M 0 0 L 30 0 L 30 40 L 0 40 L 0 0.5 Z", true},
      {"M 0 0 L 30 0 L 30 40 L 0 40 L 0 0.6", "M 0 0 L 30 0 L 30 40 L 0 40 L 0 0.6", false},
      {"M 0 0 L 0 0", "M 0 0 L 0 0 Z", true},
      {"M 0 0 L 10 0", "M 0 0 L 10 0", false},
      {"M 0 0 L 10 0 L 0 0.05   ", "M 0 0 L 10 0 L 0 0.05 Z", true},
      {"M 0 0 L 1 1 Z M 5 5 L 9 9", "M 0 0 L 1 1 Z M 5 5 L 9 9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(ensure_closed(c.d), (ClosureResult{c.expected, c.closed}));
  }
  EXPECT_EQ(ensure_closed("M 0 0 L 10 0 L 0 0.5", 0.1), (ClosureResult{"M 0 0 L 10 0 L 0 0.5 Z", true}));
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
