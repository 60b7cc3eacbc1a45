/*
 * Checks the path-data reader on three levels: the tokens, the commands handed to a PathSink, and
 * the segments that parse_svg_path builds from the text. Recorder turns the sink calls back into
 * text, so a grammar case is one string compared with another. Segment tests evaluate points along
 * lines, curves and arcs and compare them with values worked out separately. Malformed data has to
 * end in a ValueError, which the tests check by message, by offset and on random strings.
 */
#include "quorvane_tool/geometry/svg_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::geometry {
namespace {

// The commands a reader hands on, written back as text with %g numbers.
class Recorder : public PathSink {
 public:
  // Commands are parted by spaces and their numbers by commas, so relative input, shorthands and
  // implicit lines all show up in one absolute form.
  std::string text;
  void move_to(Point p) override { put("M", {p.x, p.y}); }
  void line_to(Point p) override { put("L", {p.x, p.y}); }
  void quad_to(Point c, Point p) override { put("Q", {c.x, c.y, p.x, p.y}); }
  void cubic_to(Point a, Point b, Point p) override { put("C", {a.x, a.y, b.x, b.y, p.x, p.y}); }
  void arc_to(double rx, double ry, double rot, bool large, bool sweep, Point p) override {
    // The list holds doubles only, so the flags go in as 1 or 0 and print like the other numbers.
    put("A", {rx, ry, rot, large ? 1.0 : 0.0, sweep ? 1.0 : 0.0, p.x, p.y});
  }
  void close_path() override { put("Z", {}); }

 private:
  void put(const char* cmd, std::initializer_list<double> values) {
    if (!text.empty()) text += ' ';
    text += cmd;
    bool first = true;
    for (double v : values) {
      // %g prints at most six significant digits, so 32 bytes hold any finite double with its sign
      // and exponent. The recorded text therefore shows rounded values, not exact ones.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", v);
      text += first ? "" : ",";
      text += buf;
      first = false;
    }
  }
};

std::string read_svg(std::string_view d) {
  Recorder r;
  read_path_data(d, PathSyntax::svg, r);
  return r.text;
}

TEST(SvgPathGrammar, CommandsResolveToAbsolutePoints) {
  struct Case {
    const char* d;
    const char* commands;
  };
  // Relative control points and end points all count from the point where their command starts:
  // after M1 1, c1 1 2 2 3 3 gives 2,2 3,3 4,4. A reflected control is twice the current point
  // minus the last control, so T after Q1 1 2 0 gets (3, -1). An arc flag is one character, which
  // is why 1110 reads as 1, 1 and 10. In .5.5 the second point starts a new number.
  const Case cases[] = {
      {"", ""},
      {"  \n ", ""},
      {"M10,20L30 40z", "M10,20 L30,40 Z"},
      {"M 1 2 3 4 5 6", "M1,2 L3,4 L5,6"},                      // pairs after a move are lines
      {"m 1 2 3 4 l 1 1", "M1,2 L4,6 L5,7"},                    // relative, also the implicit lines
      {"M0 0H10V5h-2v-1", "M0,0 L10,0 L10,5 L8,5 L8,4"},
      {"M0,0 C1,1 2,2 3,3 S5,5 6,6", "M0,0 C1,1,2,2,3,3 C4,4,5,5,6,6"},  // S reflects the last control
      {"M0,0 L1,1 S2,2 3,3", "M0,0 L1,1 C1,1,2,2,3,3"},          // ... and takes the current point after a line
      {"M0 0 Q1 1 2 0 T4 0", "M0,0 Q1,1,2,0 Q3,-1,4,0"},
      {"M0 0 T4 0", "M0,0 Q0,0,4,0"},
      {"M1 1 c1 1 2 2 3 3 s1 1 2 2", "M1,1 C2,2,3,3,4,4 C5,5,5,5,6,6"},
      {"M1 1 q1 1 2 0 t2 0", "M1,1 Q2,2,3,1 Q4,0,5,1"},
      {"M0 0 A5 5 0 1110 10", "M0,0 A5,5,0,1,1,10,10"},            // flags without separators
      {"M0 0a5,5,30,0,1,10,0", "M0,0 A5,5,30,0,1,10,0"},
      {"M0 0 a5 5 0 1 0 10 0 5 5 0 0 0 -10 0", "M0,0 A5,5,0,1,0,10,0 A5,5,0,0,0,0,0"},
      {"M0 0 L1 0 Z l 1 1", "M0,0 L1,0 Z L1,1"},                 // after Z the start is current
      {"M 1 1 L 2 2 z m 1 1 l 1 0", "M1,1 L2,2 Z M2,2 L3,2"},
      {"M.5.5-.5-.5", "M0.5,0.5 L-0.5,-0.5"},
      {"M1e1-1E-1 2.,3.", "M10,-0.1 L2,3"},
      {"M+1 +2", "M1,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(read_svg(c.d), c.commands);
  }
}

TEST(SvgPathGrammar, DataOutsideTheGrammarFailsWithItsOffset) {
  struct Case {
    const char* d;
    const char* message;
  };
  // Offsets count from 0 and name the first character that doesn't fit; at the end of the data
  // that is the length, 7 for "M 0 0 L". In L1e the number is just 1, so the e at offset 7 is
  // reported. The last two cases fit the grammar and so carry no offset: one number overflows when
  // converted, the other sum overflows when the relative step is added.
  const Case cases[] = {
      {"L 1 1", "invalid path data at offset 0: expected a move command, found 'L'"},
      {"M 0 0 L", "invalid path data at offset 7: expected a number, found end of data"},
      {"M 0 0 L 1", "invalid path data at offset 9: expected a number, found end of data"},
      {"M 0 0 X 1 1", "invalid path data at offset 6: expected a path command, found 'X'"},
      {"M 0 0 Z 1 1", "invalid path data at offset 8: expected a path command, found '1'"},
      {"M 0 0 L 1 1,", "invalid path data at offset 12: expected a number after the comma, found end of data"},
      {"M 0 0,,1 1", "invalid path data at offset 6: expected a number after the comma, found ','"},
      {"M,0 0", "invalid path data at offset 1: expected a number, found ','"},
      {"M0 0 A5 5 0 2 1 10 10", "invalid path data at offset 12: expected an arc flag (0 or 1), found '2'"},
      {"M0 0 L1e 1", "invalid path data at offset 7: expected a number, found 'e'"},
      {"M 0 0 L 1e999 0", "path coordinate is not finite"},
      {"M 1e308 0 l 1e308 0", "path coordinate is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    try {
      read_svg(c.d);
      // Reached only when nothing was thrown. It records a failure without throwing, so the
      // handler below can't swallow it.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(SvgPathGrammar, ArbitraryDataEndsInCommandsOrAValueError) {
  // The alphabet holds the command letters, digits, signs, exponents and separators, so many
  // strings get past the first character and reach deeper states of the reader.
  const std::string alphabet = "MmLlHhVvCcSsQqTtAaZz0123456789.-+eE ,\n";
  // The standard fixes this generator's output for a given seed, and taking remainders avoids
  // library distributions, whose results may differ, so a failing string can be met again.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string d;
    const int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) d += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(d);
    try {
      const SvgPath p = parse_svg_path(d);
      for (const Subpath& s : p.subpaths) {
        for (const PathSegment& seg : s.segments) {
          // The middle of a segment draws on its control points or on the arc's centre and angles,
          // so an infinity or NaN made along the way shows up here.
          const Point mid = seg.point(0.5);
          ASSERT_TRUE(std::isfinite(mid.x) && std::isfinite(mid.y));
        }
      }
    } catch (const ValueError&) {
    }
  }
}

TEST(SvgPathSegments, CloseAddsALineOnlyWhenNeeded) {
  // Three drawn lines end at (0, 10), so Z adds the fourth, back to (0, 0).
  const SvgPath square = parse_svg_path("M 0 0 L 10 0 L 10 10 L 0 10 Z");
  ASSERT_EQ(square.subpaths.size(), 1u);
  EXPECT_EQ(square.segment_count(), 4u);
  EXPECT_TRUE(square.subpaths[0].closed);
  EXPECT_EQ(square.last_segment()->end(), (Point{0, 0}));

  // Here the last line already ends at the start, and Z must not add one of zero length.
  EXPECT_EQ(parse_svg_path("M 0 0 L 10 0 L 10 10 L 0 0 Z").segment_count(), 3u);
  // A move alone draws nothing, so the optional last segment is empty and must be tested before
  // use.
  const SvgPath lone = parse_svg_path("M 5 5");
  EXPECT_FALSE(lone.has_segments());
  EXPECT_FALSE(lone.last_segment().has_value());
}

TEST(SvgPathSegments, SubpathsStaySeparate) {
  // Each of the first two subpaths draws three lines and gets its fourth from Z.
  const SvgPath p = parse_svg_path("M0 0 H10 V10 H0 Z M2 2 V8 H8 V2 Z L 5 5");
  ASSERT_EQ(p.subpaths.size(), 3u);
  EXPECT_EQ(p.subpaths[0].segments.size(), 4u);
  EXPECT_EQ(p.subpaths[1].segments.size(), 4u);
  // A line after a close starts a new subpath at the last start.
  ASSERT_EQ(p.subpaths[2].segments.size(), 1u);
  EXPECT_EQ(p.subpaths[2].segments[0].start(), (Point{2, 2}));
}

TEST(SvgPathSegments, CurvesEvaluateInTheirBernsteinForm) {
  // The points are chosen so that the results are exact in binary and can be compared with ==. At
  // t = 0.5 the quadratic weights 1/4, 1/2, 1/4 give y = 10 / 2 = 5, and the cubic weights 1/8,
  // 3/8, 3/8, 1/8 give y = 60 / 8 = 7.5. Each segment starts where the one before it ended.
  const SvgPath p = parse_svg_path("M0 0 Q 10 10 20 0 C 20 10 30 10 30 0 L 40 0");
  const auto& segs = p.subpaths[0].segments;
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].kind, SegmentKind::quadratic);
  EXPECT_EQ(segs[0].point(0.5), (Point{10, 5}));
  EXPECT_EQ(segs[1].kind, SegmentKind::cubic);
  EXPECT_EQ(segs[1].point(0.5), (Point{25, 7.5}));
  EXPECT_EQ(segs[1].point(0.0), (Point{20, 0}));
  EXPECT_EQ(segs[1].point(1.0), (Point{30, 0}));
  EXPECT_EQ(segs[2].point(0.25), (Point{32.5, 0}));
}

// The point of an ellipse centred at c with radii (rx, ry), rotated by phi, at angle theta.
Point on_ellipse(Point c, double rx, double ry, double phi, double theta) {
  // The radii scale the point before phi turns it; turning first would stretch along the fixed
  // axes and give another ellipse. Both angles are in radians.
  return {c.x + rx * std::cos(theta) * std::cos(phi) - ry * std::sin(theta) * std::sin(phi),
          c.y + rx * std::cos(theta) * std::sin(phi) + ry * std::sin(theta) * std::cos(phi)};
}

void expect_near(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
}

TEST(SvgPathSegments, ArcsFollowTheirEllipse) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* d;
    Point centre;
    double rx, ry, phi_deg, theta1, dtheta;
  };
  // The quarter arcs share their end points: with sweep 1 and the small arc, the centre is (10,
  // 10), the start angle is pi, and a turn of pi/2 ends at (10, 0). The sweep flag sets the sign
  // of the turn and the large flag picks 3 * pi / 2 over pi / 2. In the rotated case the chord of
  // 40 is the whole long axis, so the centre is its middle, (0, 20).
  const Case cases[] = {
      // A half circle with sweep 1 runs through positive angles (downwards in SVG).
      {"M 10 0 A 10 10 0 0 1 -10 0", {0, 0}, 10, 10, 0, 0, pi},
      {"M 10 0 A 10 10 0 0 0 -10 0", {0, 0}, 10, 10, 0, 0, -pi},
      // Quarter arcs: the flags choose one of four.
      {"M 0 10 A 10 10 0 0 1 10 0", {10, 10}, 10, 10, 0, pi, pi / 2},
      {"M 0 10 A 10 10 0 1 0 10 0", {10, 10}, 10, 10, 0, pi, -3 * pi / 2},
      {"M 0 10 A 10 10 0 0 0 10 0", {0, 0}, 10, 10, 0, pi / 2, -pi / 2},
      {"M 0 10 A 10 10 0 1 1 10 0", {0, 0}, 10, 10, 0, pi / 2, 3 * pi / 2},
      // Radii too small for the chord grow to half of it.
      {"M 0 0 A 1 1 0 0 1 20 0", {10, 0}, 10, 10, 0, pi, pi},
      // A rotated ellipse, with negative radii taken without sign.
      {"M 0 0 A -20 10 90 0 1 0 40", {0, 20}, 20, 10, 90, -pi, pi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const SvgPath p = parse_svg_path(c.d);
    ASSERT_EQ(p.segment_count(), 1u);
    const PathSegment& s = p.subpaths[0].segments[0];
    ASSERT_EQ(s.kind, SegmentKind::arc);
    expect_near(s.arc.centre, c.centre);
    EXPECT_NEAR(s.arc.rx, c.rx, 1e-9);
    EXPECT_NEAR(s.arc.ry, c.ry, 1e-9);
    // Start angles that differ by a full turn, such as pi and -pi, are the same point, so only the
    // remainder counts. The turn is compared directly, since its sign and size carry the two
    // flags.
    EXPECT_NEAR(std::remainder(s.arc.theta1 - c.theta1, 2 * pi), 0.0, 1e-9);
    EXPECT_NEAR(s.arc.dtheta, c.dtheta, 1e-9);
    const double phi = c.phi_deg * pi / 180;
    // Seventeen samples take in both ends, so the arc must also meet the end points given in the
    // path.
    for (int i = 0; i <= 16; ++i) {
      const double t = i / 16.0;
      expect_near(s.point(t), on_ellipse(c.centre, c.rx, c.ry, phi, c.theta1 + t * c.dtheta));
    }
  }
}

TEST(SvgPathSegments, DegenerateArcs) {
  // Equal end points draw nothing; a zero radius draws a line.
  EXPECT_EQ(parse_svg_path("M 5 5 A 10 10 0 0 1 5 5").segment_count(), 0u);
  const SvgPath flat = parse_svg_path("M 0 0 A 0 10 0 0 1 10 0");
  ASSERT_EQ(flat.segment_count(), 1u);
  EXPECT_EQ(flat.subpaths[0].segments[0].kind, SegmentKind::line);
}

TEST(LenientPathSyntax, ReadsTheFlattenersSubset) {
  Recorder r;
  // The leading x is skipped. The relative curve counts from (3, 4), and the move after Z counts
  // from the subpath's start, (1, 2), which gives (2, 3).
  read_path_data("x M1 2 L 3,4 c 1 1 2 2 3 3 Z m 1 1", PathSyntax::lenient_mlcz, r);
  EXPECT_EQ(r.text, "M1,2 L3,4 C4,5,5,6,6,7 Z M2,3");
  Recorder none;
  read_path_data("5 5 M 1 1", PathSyntax::lenient_mlcz, none);  // begins with a number: nothing
  EXPECT_EQ(none.text, "");
  Recorder arc;
  EXPECT_THROW(read_path_data("M 0 0 L 1 1 A 5 5 0 0 1 1 1", PathSyntax::lenient_mlcz, arc), ValueError);
  EXPECT_EQ(arc.text, "");  // refused before anything is read
}

// The one number scanner, in each reader's form: the SVG grammar takes a
// trailing point, the core's tokens leave it, the simplifier's plain
// decimals take no exponent.
TEST(PathTokens, NumbersInEachReadersForm) {
  struct Case {
    const char* text;
    std::size_t svg, core, plain;
  };
  // Each value is the length of the number at offset 0, with 0 for no number. An exponent counts
  // only with digits after it, so 1e+ has length 1. For 5.e3 the SVG form takes all four
  // characters, while the core form stops before the point and so never gets to the exponent.
  const Case cases[] = {
      {"10", 2, 2, 2},       {"-1.5", 4, 4, 4},   {"+.5", 3, 3, 3},     {".5.5", 2, 2, 2},
      {"5.", 2, 1, 1},       {"5.e3", 4, 1, 1},   {"1e5", 3, 3, 1},     {"1E-5x", 4, 4, 1},
      {"1e", 1, 1, 1},       {"1e+", 1, 1, 1},    {"10-5", 2, 2, 2},    {".", 0, 0, 0},
      {"-", 0, 0, 0},        {"-.", 0, 0, 0},     {"e5", 0, 0, 0},      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(path_number_length(c.text, 0, kSvgPathNumber), c.svg);
    EXPECT_EQ(path_number_length(c.text, 0, kCorePathNumber), c.core);
    EXPECT_EQ(path_number_length(c.text, 0, kPlainDecimalNumber), c.plain);
  }
}

TEST(PathTokens, TheTokenizerKeepsEachReadersLetters) {
  // Numbers are cut from the input by their begin and end and put in brackets, so the text shows
  // where each token was split; a command of 0 marks a number.
  auto text_of = [](std::string_view d, const PathTokenRules& rules) {
    std::string out;
    PathTokenizer tokens(d, rules);
    while (std::optional<PathToken> t = tokens.next()) {
      if (!out.empty()) out += ' ';
      out += t->command != 0 ? std::string(1, t->command) : "[" + std::string(d.substr(t->begin, t->end - t->begin)) + "]";
    }
    return out;
  };
  // Plain decimals end before the e of 1e5, which is not among the letters either and so separates
  // 1 from 5. The small l is skipped in the same way.
  const PathTokenRules strict{"MLCZz", kPlainDecimalNumber};
  EXPECT_EQ(text_of("M1e5,2 l 3 Z", strict), "M [1] [5] [2] [3] Z");  // others separate
  EXPECT_THROW(text_of("M 1,2 h 3 z", kLenientPathTokens), ValueError);
  EXPECT_EQ(text_of("m1-2.5.5e1C", kLenientPathTokens), "m [1] [-2.5] [.5e1] C");
  const std::vector<PathToken> toks = tokenize_lenient_path("M 1e2 x-3");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[1].number, 100.0);
  EXPECT_EQ(toks[2].number, -3.0);
  // The x at offset 6 is passed over, and the sign belongs to the number, which therefore begins
  // at 7.
  EXPECT_EQ(toks[2].begin, 7u);
}

TEST(PathTokens, CommandsAloneSkipNumbersByTheirExtent) {
  // The e inside 1e5 belongs to the number, the one after it is a command.
  PathTokenizer tokens("M1e5 2Z e 3", {"MZe", kCorePathNumber});
  std::string out;
  // The numbers are passed over whole, not character by character; otherwise the e at offset 2
  // would come out as a command.
  while (std::optional<PathToken> t = tokens.next_command()) {
    out += t->command + std::to_string(t->begin) + "-" + std::to_string(t->end) + " ";
  }
  EXPECT_EQ(out, "M0-1 Z6-7 e8-9 ");
  PathTokenizer refused("M 1 2 H 3", kLenientPathTokens);
  // The first call succeeds because letters are judged only as the scan gets to them; the H fails
  // on the second.
  EXPECT_EQ(refused.next_command()->command, 'M');
  EXPECT_THROW(refused.next_command(), ValueError);
}

}  // namespace
}  // namespace quorvane::geometry
