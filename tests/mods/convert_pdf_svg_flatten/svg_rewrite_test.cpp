/*
 * Checks the step that turns SVG path elements into polygons, from the text of a single ring up to
 * whole documents. Most document tests go through rewrite, which puts the source in a temporary
 * folder, runs flatten_svg_paths into a second file and returns the counts, the written text and
 * what was printed. The options from plain leave coordinates as written, so expected texts can be
 * read straight off the path data. Tests of a missing output path or of thrown errors call
 * flatten_svg_paths directly, since rewrite sets the path and reads the result.
 */
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_pdf_svg_flatten {
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// The written file starts with this declaration even when the source, like those from svg_doc, has
// none.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string svg_doc(const std::string& body) {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">") + body +
         "</svg>";
}

// Options with no offset, thinning or simplification to speak of, so
// coordinates come back as written.
FlattenOptions plain() {
  // A min_seg of 0 drops only exact duplicates, and an rdp_eps of 1e-6 only points practically on
  // a straight line. Fields not set here keep their defaults.
  FlattenOptions o;
  o.tol_flat = 0.05;
  o.min_seg = 0.0;
  o.rdp_eps = 1e-6;
  o.offset = 0.0;
  o.rdp_eps_curve.reset();
  return o;
}

struct Rewrite {
  // First the paths that have data, then those replaced by polygons: {2, 1} means that one of two
  // stayed a path.
  FlattenCounts counts;
  std::string text;  // the written file
  std::string out;   // standard output
};

// Takes the options by value, so setting the output path here leaves the caller's copy alone and a
// test can change one field and call again. A source that makes flatten_svg_paths throw gives no
// Rewrite at all.
Rewrite rewrite(const std::string& source, FlattenOptions options = plain()) {
  TempDir dir;
  const auto in = dir.write("in.svg", source);
  options.output_path = dir.path() / "out.svg";
  CaptureStream capture;
  Rewrite r;
  {
    StdoutRedirect redirect(capture);
    r.counts = flatten_svg_paths(in, options);
  }
  // The text has to be read here, while the temporary folder still exists.
  r.text = read_file(dir.path() / "out.svg");
  r.out = capture.text;
  return r;
}

// The last point is left out when it repeats the first; an open ring keeps all its points, and a
// ring of one point keeps that point. Whole numbers get ".0", very small and very large ones an
// exponent (1e-05, 1e+16), and negative zero keeps its sign.
TEST(PolygonPointsAttr, NumberTextAndClosingPoint) {
  struct Case {
    Ring ring;
    const char* text;
  };
  const Case cases[] = {
      {{{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 0.0}}, "0.0,0.0 10.0,0.0 10.0,10.0"},
      {{{1.5, 2.0}}, "1.5,2.0"},
      {{{0, 0}, {1, 0}, {1, 1}}, "0.0,0.0 1.0,0.0 1.0,1.0"},
      {{{-0.0, 1e-05}, {12.25, 1e16}, {-2.5e-07, 0.001}}, "-0.0,1e-05 12.25,1e+16 -2.5e-07,0.001"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(as_polygon_points_attr(c.ring), c.text);
  }
}

// Rings are compared by area or by bounding box, and the results are lists of at most one ring.
// The numbers beside the rings are signed areas; the sign follows the direction in which the
// points run.
TEST(RingChoice, BiggestAndOuterOnly) {
  const Ring big_ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};   // +100
  const Ring small_cw{{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}};      // -4
  const Ring other_100{{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}};
  EXPECT_EQ(select_biggest_ring({small_cw, big_ccw}), (std::vector<Ring>{big_ccw}));
  EXPECT_EQ(select_biggest_ring({big_ccw, other_100}), (std::vector<Ring>{big_ccw}));  // earliest of equals
  EXPECT_EQ(select_biggest_ring({}), (std::vector<Ring>{}));
  const Ring wide_thin{{0, 0}, {50, 1}, {0, 2}, {0, 0}};  // bbox 100, area 50
  const Ring square_60{{0, 0}, {8, 0}, {8, 7.5}, {0, 7.5}, {0, 0}};  // bbox 60, area 60
  // The boxes measure 50 x 2 = 100 and 8 x 7.5 = 60, so the thin triangle wins by box, though by
  // area it loses with 50 against 60.
  EXPECT_EQ(select_biggest_ring({square_60, wide_thin}, "bbox"), (std::vector<Ring>{wide_thin}));
  // A name that is not known falls back to comparing areas.
  EXPECT_EQ(select_biggest_ring({square_60, wide_thin}, "anything"), (std::vector<Ring>{square_60}));

  // A ring with negative area is chosen even beside a larger positive one: -4 wins over +100. Only
  // without a negative ring does the positive one come back.
  EXPECT_EQ(select_largest_outer_only({big_ccw, small_cw}), (std::vector<Ring>{small_cw}));
  EXPECT_EQ(select_largest_outer_only({big_ccw}), (std::vector<Ring>{big_ccw}));
  EXPECT_EQ(select_largest_outer_only({}), (std::vector<Ring>{}));
  EXPECT_EQ(bbox_area(wide_thin), 100.0);
  // A ring without points has no box, so this throws, whereas the selections accept an empty list
  // and return one.
  EXPECT_THROW(bbox_area({}), ValueError);
}

// Comments, processing instructions, entity references, namespaces and unrelated elements must
// come through the rewrite, on both sides of the root too. The metadata holds an element called
// path without a d attribute; it is neither counted nor replaced, so the counts are {1, 1}.
TEST(FlattenSvgPaths, KeepsTheDocumentAroundTheReplacedPath) {
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE svg [<!ENTITY company \"Quorvane\">]>\n"
      "<!-- before the root -->\n"
      "<?app keep=\"me\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:qv=\"urn:qv\" viewBox=\"0 0 100 100\" width=\"100\">\n"
      "  <metadata><pdf width=\"10\" height=\"20\"/><transform scale=\"1\" translate=\"0 0\"/>"
      "<pathAreas><path index=\"0\" area=\"100\"/></pathAreas></metadata>\n"
      "  <g id=\"cut\">\n"
      "    <rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>\n"
      "    <path id=\"a\" d=\"M 0 0 L 10 0 L 10 10 L 0 10 Z\" fill=\"none\" qv:role=\"cut\" style=\"stroke:red\"/>\n"
      "    <circle r=\"3\"/>\n"
      "    <!-- &company; outline -->\n"
      "    <text>&company;</text>\n"
      "  </g>\n"
      "</svg>\n"
      "<!-- after the root -->\n";
  const Rewrite r = rewrite(source);
  EXPECT_EQ(r.counts, (FlattenCounts{1, 1}));
  EXPECT_EQ(r.out, "");
  // Two differences from the source are expected besides the polygon: the DOCTYPE's inner part
  // gets its own lines, and the line break after the replaced path is gone, so the circle follows
  // directly. The other attributes keep their order, with points added at the end.
  EXPECT_EQ(r.text,
            std::string(kDecl) +
                "<!DOCTYPE svg [\n<!ENTITY company \"Quorvane\">\n]>\n"
                "<!-- before the root -->\n"
                "<?app keep=\"me\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:qv=\"urn:qv\" viewBox=\"0 0 100 100\" "
                "width=\"100\">\n"
                "  <metadata><pdf width=\"10\" height=\"20\"/><transform scale=\"1\" translate=\"0 0\"/>"
                "<pathAreas><path index=\"0\" area=\"100\"/></pathAreas></metadata>\n"
                "  <g id=\"cut\">\n"
                "    <rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>\n"
                "    <polygon id=\"a\" fill=\"none\" qv:role=\"cut\" style=\"stroke:red\" "
                "points=\"0.0,0.0 10.0,0.0 10.0,10.0 0.0,10.0\"/><circle r=\"3\"/>\n"
                "    <!-- &company; outline -->\n"
                "    <text>&company;</text>\n"
                "  </g>\n"
                "</svg>\n"
                "<!-- after the root -->\n");
}

TEST(FlattenSvgPaths, WhichPathsBecomePolygons) {
  struct Case {
    const char* name;
    std::string body;
    FlattenCounts counts;
    std::vector<std::string> present;  // texts the output must hold
    std::vector<std::string> absent;   // and must not
  };
  const std::vector<Case> cases = {
      {"hole dropped, outer kept",
       "<path d=\"M 0 0 L 10 0 L 10 10 L 0 10 Z M 4 4 L 4 6 L 6 6 L 6 4 Z\"/>", {1, 1},
       {"points=\"0.0,0.0 10.0,0.0 10.0,10.0 0.0,10.0\""}, {"<path"}},
      {"equal areas: the first subpath",
       "<path d=\"M 20 0 L 30 0 L 30 10 L 20 10 Z M 0 0 L 10 0 L 10 10 L 0 10 Z\"/>", {1, 1},
       {"points=\"20.0,0.0 30.0,0.0"}, {}},
      {"area 0.0005 stays a path", "<path d=\"M 0 0 L 0.05 0 L 0.05 0.01 L 0 0.01 Z\"/>", {1, 0},
       {"<path d=\"M 0 0 L 0.05 0 L 0.05 0.01 L 0 0.01 Z\"/>"}, {"<polygon"}},
      {"area exactly MIN_AREA converts", "<path d=\"M 0 0 L 0.1 0 L 0.1 0.01 L 0 0.01 Z\"/>", {1, 1},
       {"<polygon"}, {"<path"}},
      {"empty or absent d is not counted", "<path d=\"\"/><path id=\"x\"/>", {0, 0},
       {"<path d=\"\"/>", "<path id=\"x\"/>"}, {"<polygon"}},
      {"paths in defs and clipPath convert, the clipPath stays",
       "<defs><clipPath id=\"c\"><path d=\"M 0 0 L 5 0 L 5 5 Z\"/></clipPath></defs>"
       "<textPath d=\"M 0 0 L 5 0 L 5 5 Z\"/>",
       {1, 1}, {"<clipPath id=\"c\"><polygon points=", "<textPath d="}, {"<path"}},
      {"other shapes untouched",
       "<polyline points=\"0,0 1,1\"/><polygon points=\"1,1 2,2 3,1\"/>", {0, 0},
       {"<polyline points=\"0,0 1,1\"/><polygon points=\"1,1 2,2 3,1\"/>"}, {}},
      {"a path without a ring stays silently", "<path d=\"M 10 20\"/>", {1, 0}, {"<path d=\"M 10 20\"/>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rewrite r = rewrite(svg_doc(c.body));
    EXPECT_EQ(r.counts, c.counts);
    // Being too small or having no ring is not worth a warning; only data that cannot be read
    // prints one.
    EXPECT_EQ(r.out, "");
    for (const auto& s : c.present) EXPECT_NE(r.text.find(s), std::string::npos) << s << "\n" << r.text;
    // "<path" does not match "<clipPath" or "<textPath", so this check sees real path elements
    // only.
    for (const auto& s : c.absent) EXPECT_EQ(r.text.find(s), std::string::npos) << s << "\n" << r.text;
  }
}

// The data ends in "L 10", half a coordinate pair. The failure stays with that path: it is kept
// unchanged and counted, and the path after it still becomes a polygon.
TEST(FlattenSvgPaths, UnreadablePathWarnsAndStays) {
  const std::string bad = "M 0 0 L 10 0 L 10 10 L 0 10 L 5 5 L 6 6 L 7 7 L 8 8 L 9 9 L 1 1 L 10";
  const Rewrite r = rewrite(svg_doc("<path d=\"" + bad + "\"/><path d=\"M 0 0 L 4 0 L 4 4 Z\"/>"));
  EXPECT_EQ(r.counts, (FlattenCounts{2, 1}));
  // The warning quotes the first 50 characters of the data followed by dots.
  EXPECT_EQ(r.out, "Warning: path 변환 실패 (d='" + bad.substr(0, 50) +
                       "...'): not enough values to unpack (expected 2, got 1)\n");
  EXPECT_NE(r.text.find("<path d=\"" + bad + "\"/><polygon points=\"0.0,0.0 4.0,0.0 4.0,4.0\"/>"),
            std::string::npos);

  const Rewrite shorter = rewrite(svg_doc("<path d=\"M 0 0 H 5\"/>"));
  // The dots are printed even when the data is shorter than 50 characters and nothing was cut.
  EXPECT_EQ(shorter.out, "Warning: path 변환 실패 (d='M 0 0 H 5...'): unsupported path command 'H'\n");
}

// An offset of 1 moves each side of the square outward, from 0..10 to about -1..11. The long
// fractions are the point of the test: rounding to a few decimals would have written -1.0.
TEST(FlattenSvgPaths, OffsetCoordinatesAreNotRounded) {
  FlattenOptions o = plain();
  o.offset = 1.0;
  const Rewrite r = rewrite(svg_doc("<path d=\"M 0 0 L 10 0 L 10 10 L 0 10 Z\"/>"), o);
  EXPECT_NE(r.text.find("points=\"-0.9999999999999998,-0.9999999999999998 11.0,-0.9999999999999998 "
                        "11.0,11.0 -0.9999999999999998,11.0\""),
            std::string::npos)
      << r.text;
  o.offset = 1e-11;  // below the threshold: no offset
  EXPECT_NE(rewrite(svg_doc("<path d=\"M 0 0 L 10 0 L 10 10 Z\"/>"), o).text.find("points=\"0.0,0.0 10.0,0.0 10.0,10.0\""),
            std::string::npos);
}

TEST(FlattenSvgPaths, EdgeDocuments) {
  // A root path has no parent and stays; it still counts.
  const std::string root_path = "<path xmlns=\"http://www.w3.org/2000/svg\" d=\"M 0 0 L 5 0 L 5 5 Z\"/>";
  Rewrite r = rewrite(root_path);
  EXPECT_EQ(r.counts, (FlattenCounts{1, 0}));
  EXPECT_EQ(r.text, std::string(kDecl) + root_path + "\n");
  // No path at all: a copy of the tree.
  r = rewrite(svg_doc("<rect/>"));
  // With nothing to convert the output file is still written, now with the declaration in front
  // and a newline at the end.
  EXPECT_EQ(r.counts, (FlattenCounts{0, 0}));
  EXPECT_EQ(r.text, std::string(kDecl) + svg_doc("<rect/>") + "\n");
}

// With no output path set, the result goes back into the input file, so the source text is lost
// once the call succeeds.
TEST(FlattenSvgPaths, WithoutOutputPathTheSourceIsReplaced) {
  TempDir dir;
  const auto in = dir.write("job.svg", svg_doc("<path d=\"M 0 0 L 5 0 L 5 5 Z\"/>"));
  FlattenOptions o = plain();
  EXPECT_EQ(flatten_svg_paths(in, o), (FlattenCounts{1, 1}));
  EXPECT_NE(read_file(in).find("<polygon points=\"0.0,0.0 5.0,0.0 5.0,5.0\"/>"), std::string::npos);
}

// A missing file, broken XML and an empty file all throw, each by its own route. They share one
// output path, so the single check at the end covers all three.
TEST(FlattenSvgPaths, UnreadableFilesThrowAndWriteNothing) {
  TempDir dir;
  FlattenOptions o = plain();
  o.output_path = dir.path() / "out.svg";
  EXPECT_THROW(flatten_svg_paths(dir.path() / "missing.svg", o), OSError);
  const auto broken = dir.write("broken.svg", "<svg><path d=\"M 0 0 L 1 1 Z\"></svg>");
  try {
    flatten_svg_paths(broken, o);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The error is caught as the general Error, so its kind is told by name.
    EXPECT_EQ(e.type_name(), "ParseError");
  }
  EXPECT_THROW(flatten_svg_paths(dir.write("empty.svg", ""), o), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.svg"));
}

// The entity names a file that does exist, so the missing text shows that the reference was left
// alone and not that the lookup failed. The reference itself stays in the output as "&s;".
TEST(FlattenSvgPaths, ExternalEntitiesAreNotRead) {
  TempDir dir;
  const auto secret = dir.write("secret.txt", "TOP-SECRET");
  const std::string source = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY s SYSTEM \"file://" +
                             secret.string() + "\">]>\n" + svg_doc("<text>&s;</text>");
  const Rewrite r = rewrite(source);
  EXPECT_EQ(r.text.find("TOP-SECRET"), std::string::npos);
  EXPECT_NE(r.text.find("&s;"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten
