/*
 * Checks the loaders that find a job's cut box and outline in the SVG files beside its PDF, and
 * the sampler that turns path text into points. The fixture makes one real job; each test then
 * edits, renames or deletes its SVGs and loads again. The cut box comes from the flattened SVG,
 * then the job SVG, then the page SVG; the outline comes from the flattened polygon, then the job
 * SVG's path. An optional cache keyed by job id remembers results, including absent ones.
 */
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "quorvane_tool/core/log.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kA = "0123456789abcdef0123456789abcdef";

// A job made by the real cut-line and flattening steps: cut box (10, 20) to
// (110, 70) in the metadata's y-down points, page 200 x 100.
class CutlineBoxes : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs on a half-made
  // job.
  void SetUp() override { ASSERT_TRUE(testing::make_nest_jobs(hot_.path(), {{kA}})); }
  fs::path pdf() const { return hot_.path() / "queued" / kA / "original.pdf"; }
  fs::path svg_dir() const { return hot_.path() / "queued" / kA / "derived" / "svg"; }
  std::string read(const std::string& name) const { return testing::read_file(svg_dir() / name); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next load. Binary mode keeps line ends as they were read.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(svg_dir() / name, std::ios::binary) << text;
  }
  // A new folder for each test, so edits to the job's files don't reach the next one.
  testing::TempDir hot_;
};

// Replaces the first occurrence only. A missing text fails the test, since an unedited file would
// otherwise let a fallback check pass for the wrong reason.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(CutlineBoxes, MetadataOfTheRealFiles) {
  LogCapture log;
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
  // Without the flattened twin the job SVG serves; without both, the page SVG.
  const std::string job_svg = read(kA + ".svg");
  fs::remove(svg_dir() / (kA + "_flattened.svg"));
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
  fs::rename(svg_dir() / (kA + ".svg"), svg_dir() / (kA + "_page_0.svg"));
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
  // The outline loader doesn't turn to the page SVG, so with only that file left it finds nothing.
  EXPECT_EQ(load_nest_outline_bbox_pt(pdf(), kA), std::nullopt);
  // Falling back because a file is absent is silent; only a file that exists but can't be used is
  // logged.
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(CutlineBoxes, AFileWithoutPageSizeOrWithABadNumberIsPassedOverWithALine) {
  const std::string flat = read(kA + "_flattened.svg");
  write(kA + "_flattened.svg",
        replaced(flat, "<pdf width=\"200.000000\" height=\"100.000000\"/>", ""));
  {
    LogCapture log;
    EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
    EXPECT_THAT(
        log.lines(),
        ElementsAre("[creating_nest_pdf] [CutlineAnchor] " + kA +
                    "_flattened.svg: <pdf> 메타 없음 → 페이지 동일성 검증 불가 → 보정 없음"));
  }
  // The bad number makes the whole flattened file unusable rather than its one value, and the box
  // again comes from the job SVG.
  write(kA + "_flattened.svg", replaced(flat, "x=\"10.000000\"", "x=\"1.2.3\""));
  {
    LogCapture log;
    EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "[creating_nest_pdf] [CutlineAnchor] " + kA +
                  "_flattened.svg 읽기 실패: could not convert string to float: '1.2.3'");
  }
  // Attributes in another order or in single quotes do not match.
  write(kA + "_flattened.svg", replaced(flat, "<contentBBox x=\"10.000000\" y=\"20.000000\"",
                                        "<contentBBox y=\"20.000000\" x=\"10.000000\""));
  write(kA + ".svg",
        replaced(read(kA + ".svg"), "<pdf width=\"200.000000\" height=\"100.000000\"/>",
                 "<pdf width='200' height='100'/>"));
  // Both files are unusable now, yet only the job SVG is logged: a contentBBox that doesn't match
  // is passed over without a line, a missing page size is not.
  LogCapture log;
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA), std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre(::testing::HasSubstr(kA + ".svg: <pdf> 메타 없음")));
}

TEST_F(CutlineBoxes, OutlineOfTheFlattenedPolygonAndOfTheSampledPath) {
  // The flattener's ring lies 0.01 SVG units (0.1 pt) outside the cut line.
  const std::optional<Box> box = load_nest_outline_bbox_pt(pdf(), kA);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->min_x, 9.9, 1e-9);
  EXPECT_NEAR(box->min_y, 19.9, 1e-9);
  EXPECT_NEAR(box->max_x, 110.1, 1e-9);
  EXPECT_NEAR(box->max_y, 70.1, 1e-9);
  // A polygon of too few points leaves the job SVG's path, which lies on the cut line.
  write(kA + "_flattened.svg",
        std::regex_replace(read(kA + "_flattened.svg"), std::regex("points=\"[^\"]+\""),
                           "points=\"1,2 3,4 5\""));
  EXPECT_EQ(load_nest_outline_bbox_pt(pdf(), kA), (Box{10, 20, 110, 70}));
}

TEST_F(CutlineBoxes, OutlineTransformTable) {
  struct Case {
    const char* transform;
    const char* points;
    std::optional<Box> expected;
  };
  // A point maps back as point / scale - translate: (10, 20) gives (10/2 - 5, 20/2 - 7) = (0, 3)
  // and (30, 60) gives (10, 23). The translate needs its comma, a zero scale gives no outline, and
  // exponents such as 1e-05 and 1E1 are read as numbers.
  const Case cases[] = {
      {"<transform scale=\"2\" translate=\"5, 7\"/>", "10,20 30,20 30,60", Box{0, 3, 10, 23}},
      {"<transform scale=\"2\" translate=\"5,7\"/>", "10,20 30,20 30,60", Box{0, 3, 10, 23}},
      {"<transform scale=\"2\" translate=\"5 7\"/>", "10,20 30,20 30,60", std::nullopt},
      {"<transform scale=\"0\" translate=\"5, 7\"/>", "10,20 30,20 30,60", std::nullopt},
      {"<transform scale=\"1\" translate=\"0, 0\"/>", "0,0 1e-05,2 3,1E1", Box{0, 0, 3, 10}},
  };
  // Without this the job SVG's path would step in and hide the cases that expect nothing.
  fs::remove(svg_dir() / (kA + ".svg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transform);
    // The second polygon, reaching to 300, must not widen the box: only the first one counts.
    write(kA + "_flattened.svg", std::string("<svg><metadata>") + c.transform +
                                     "</metadata><polygon points=\"" + c.points +
                                     "\"/><polygon points=\"100,100 200,200 300,300\"/></svg>");
    EXPECT_EQ(load_nest_outline_bbox_pt(pdf(), kA), c.expected);
  }
}

TEST_F(CutlineBoxes, CachesHoldAbsenceAndAreFilled) {
  // The files exist, but a stored nullopt is an answer in itself and keeps the loaders from
  // reading them.
  CutlineMetaCache meta{{kA, std::nullopt}};
  OutlineCache outline{{kA, std::nullopt}};
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA, &meta), std::nullopt);
  EXPECT_EQ(load_nest_outline_bbox_pt(pdf(), kA, &outline), std::nullopt);

  CutlineMetaCache empty;
  EXPECT_TRUE(load_cutline_bbox_pt(pdf(), kA, &empty));
  ASSERT_EQ(empty.size(), 1u);
  fs::remove_all(svg_dir());
  // The folder is gone, so this result can only come from the cache. A caller that changes a job's
  // files needs a fresh cache to see it.
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), kA, &empty), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
  EXPECT_EQ(load_cutline_bbox_pt(pdf(), "missing", &empty), std::nullopt);
  // The failed lookup was stored too, so a missing job is searched for once per cache.
  EXPECT_EQ(empty.size(), 2u);
}

TEST_F(CutlineBoxes, IdsThatAreNoPlainNameReadNothing) {
  // A job id with a "../" would name files of another folder.
  const fs::path elsewhere = hot_.path() / "queued" / "x" / "original.pdf";
  for (const std::string& id :
       {"../" + kA + "/derived/svg/" + kA, std::string(".."), std::string()}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(load_cutline_bbox_pt(elsewhere, id), std::nullopt);
    EXPECT_EQ(load_nest_outline_bbox_pt(elsewhere, id), std::nullopt);
  }
}

TEST(FlattenSvgPathPoints, Table) {
  // A curve yields its start and 16 samples, 17 points in all. Here y is 30t(1 - t), so the sample
  // at t = 0.5 hits the peak of 7.5 exactly.
  const std::vector<Point> curve = flatten_svg_path_points("M 0 0 C 0 10 10 10 10 0");
  ASSERT_EQ(curve.size(), 17u);
  EXPECT_EQ(curve.front(), (Point{0, 0}));
  EXPECT_EQ(curve.back(), (Point{10, 0}));
  double max_y = 0;
  for (const Point& p : curve) max_y = std::max(max_y, p.y);
  EXPECT_EQ(max_y, 7.5);

  // A relative command empties the whole result, including the absolute points before it, whereas
  // the unsupported H below just adds no point.
  EXPECT_THAT(flatten_svg_path_points("M 0 0 L 10 0 l 5 5"), IsEmpty());
  EXPECT_THAT(flatten_svg_path_points("M 0 0 L 10 0 L 10 10 Z"),
              ElementsAre(Point{0, 0}, Point{10, 0}, Point{10, 10}));
  // Further pairs after M count as points, and the unpaired 5 is dropped.
  EXPECT_THAT(flatten_svg_path_points("M 1 2 3 4 5"), ElementsAre(Point{1, 2}, Point{3, 4}));
  EXPECT_THAT(flatten_svg_path_points("M 0 0 H 10"), ElementsAre(Point{0, 0}));
  // A curve with no M before it starts at (0, 0), and that start is not emitted. With two steps, t
  // = 0.5 gives 4 x 0.125 = 0.5.
  EXPECT_THAT(flatten_svg_path_points("junk C 0 0 0 0 4 4", 2),
              ElementsAre(Point{0.5, 0.5}, Point{4, 4}));
  EXPECT_THAT(flatten_svg_path_points("M1e1,-2E0"), ElementsAre(Point{10, -2}));
  EXPECT_THAT(flatten_svg_path_points("M"), IsEmpty());
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
