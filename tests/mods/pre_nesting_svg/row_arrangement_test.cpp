// Row layout of the pre-nesting step: points text reading, boxes, the wrap
// rule, the area cap and the header block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

namespace quorvane::pre_nesting_svg {
namespace {

// Builds a w by h box whose corner lies at (5, 5), not at the origin, so a placement and the
// offset that leads to it are different numbers. The area is passed in separately and need not
// equal w x h, which lets a test steer the area cap without changing the layout.
CollectedPolygon rect(const std::string& id, double w, double h, double area) {
  CollectedPolygon p;
  p.points = "5,5 " + std::to_string(5 + w) + ",5 " + std::to_string(5 + w) + "," + std::to_string(5 + h) +
             " 5," + std::to_string(5 + h);
  p.new_polygon_id = id;
  p.origin_id = "job";
  p.attributes = {{"id", id}, {"points", p.points}};
  p.source_file = "/hot/queued/job/derived/svg/job_flattened.svg";
  p.area_svg_units2 = area;
  return p;
}

// Moving by (0, 0) shows which pairs were read. Commas and blanks separate alike, and a last
// number without a partner is dropped. An unreadable value takes its partner along: "x,3"
// disappears whole, so 3 is not paired with 4.
TEST(PointsText, PairsBoxesAndTranslation) {
  struct Case {
    std::string points;
    std::string translated;  // by (0, 0)
  } cases[] = {
      {"0,0 10,0 10,10 0,10", "0.000000,0.000000 10.000000,0.000000 10.000000,10.000000 0.000000,10.000000"},
      {"0 0 10 0 10 10 0 10", "0.000000,0.000000 10.000000,0.000000 10.000000,10.000000 0.000000,10.000000"},
      {"1,2,3", "1.000000,2.000000"},
      {"1,2 x,3 4,5", "1.000000,2.000000 4.000000,5.000000"},
      {" ,1,,2  3e1 -4 ", "1.000000,2.000000 30.000000,-4.000000"},
      {"", ""},
      {"   ", ""},
      {"-0.0000001,1", "-0.000000,1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    EXPECT_EQ(translate_polygon(c.points, 0, 0), c.translated);
  }
  PolygonBoundingBox box("0,0 10,0 10,10 0,10");
  EXPECT_EQ(box.min_x, 0);
  EXPECT_EQ(box.max_y, 10);
  EXPECT_EQ(box.width(), 10);
  EXPECT_EQ(box.height(), 10);
  // With no points the minimum stays at plus infinity and the maximum at minus infinity, so the
  // width is minus infinity. Code that uses a box has to rule this out first.
  PolygonBoundingBox empty("  ");
  EXPECT_TRUE(std::isinf(empty.min_x) && empty.min_x > 0);
  EXPECT_TRUE(std::isinf(empty.width()) && empty.width() < 0);
  EXPECT_EQ(translate_polygon("0,0 10,0 10,10 0,10", 5, 2.5),
            "5.000000,2.500000 15.000000,2.500000 15.000000,12.500000 5.000000,12.500000");
}

TEST(Header, FixedDecimalsTiesToEven) {
  std::vector<std::string> h = arrangement_header(20, 10, 0.65);
  ASSERT_EQ(h.size(), 7u);
  EXPECT_EQ(h[0], "");
  EXPECT_EQ(h[1], std::string(60, '='));
  EXPECT_EQ(h[2], "Canvas dimensions: 20.00 \u00d7 10.00 svg_units");
  EXPECT_EQ(h[3], "Canvas area: 200.00 svg_units\u00b2");
  EXPECT_EQ(h[4], "Maximum area limit (65%): 130.00 svg_units\u00b2");
  // 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12. Only the shown
  // percentage is rounded: the limit is still 200 x 0.125 = 25. A ratio above 1 is allowed, as the
  // 650% below shows.
  EXPECT_EQ(arrangement_header(20, 10, 0.125)[4], "Maximum area limit (12%): 25.00 svg_units\u00b2");
  EXPECT_EQ(arrangement_header(1000, 700, 6.5)[4], "Maximum area limit (650%): 4550000.00 svg_units\u00b2");
}

// The stream comes first here as well, because the redirect is built from it and must be destroyed
// before it.
struct Quiet {
  CaptureStream out;
  StdoutRedirect redirect{out};
};

TEST(Arrangement, RowsWrapAtTheCanvasWidth) {
  Quiet q;
  // 41 + 40 = 81 fits on a canvas 100 wide, 82 + 40 does not; a box 100.5
  // wide wraps even first of all and fills its row alone.
  std::vector<CollectedPolygon> in = {rect("a", 40, 10, 0), rect("b", 40, 20, 0), rect("c", 40, 5, 0),
                                      rect("d", 100, 3, 0), rect("e", 100.5, 4, 0)};
  // Every box is followed by a gap of 1, both along the row and below it. The first row is 20
  // high, its tallest box, so c starts at y = 20 + 1 = 21. It is 5 high, which puts d at 21 + 5 +
  // 1 = 27, and d's height of 3 puts e at 31.
  Arrangement out = arrange_polygons_with_area_limit(in, 100, 50);
  ASSERT_EQ(out.placement_info.size(), 5u);
  auto at = [&](int i) {
    const Json& p = out.placement_info[i]["placement"];
    return std::make_pair(p["x"].get<double>(), p["y"].get<double>());
  };
  EXPECT_EQ(at(0), std::make_pair(0.0, 0.0));
  EXPECT_EQ(at(1), std::make_pair(41.0, 0.0));
  EXPECT_EQ(at(2), std::make_pair(0.0, 21.0));
  EXPECT_EQ(at(3), std::make_pair(0.0, 27.0));  // 100 wide: wraps after c, fits its row
  EXPECT_EQ(at(4), std::make_pair(0.0, 31.0));
  // The offset is the target minus the box's own corner: 41 - 5 = 36.
  EXPECT_EQ(out.placement_info[1]["placement"]["offset_x"], 36.0);
  EXPECT_EQ(out.arranged_polygons[1].points,
            "41.000000,0.000000 81.000000,0.000000 81.000000,20.000000 41.000000,20.000000");
  const Json& box = out.placement_info[0]["bounding_box"];
  EXPECT_EQ(box.dump(), R"({"width":40.0,"height":10.0,"min_x":5.0,"min_y":5.0,"max_x":45.0,"max_y":15.0})");
  EXPECT_EQ(q.out.text.substr(0, 62), "\n" + std::string(60, '=') + "\n");
}

TEST(Arrangement, AreaCapLeavesOutAndGoesOn) {
  Quiet q;
  // Cap 100: 60 placed, 50 would pass it, 30 placed; then exactly 10 more fits.
  std::vector<CollectedPolygon> in = {rect("a", 10, 10, 60), rect("b", 10, 10, 50), rect("c", 10, 10, 30),
                                      rect("d", 10, 10, 10), rect("e", 10, 10, 0.001)};
  // The cap is 100 x 10 x 0.1 = 100. The running sum goes 60, stays there as b would make 110,
  // then 90 and 100. Reaching the cap exactly is allowed; 0.001 more is not.
  Arrangement out = arrange_polygons_with_area_limit(in, 100, 10, 0.1);
  ASSERT_EQ(out.arranged_polygons.size(), 3u);
  EXPECT_EQ(out.arranged_polygons[1].polygon_id, "c");
  ASSERT_EQ(out.warnings.size(), 2u);
  // The cumulative area in a warning is the sum before the refused polygon, so 60 and not 110.
  EXPECT_EQ(out.warnings[0].dump(),
            R"({"type":"area_limit_exceeded","polygon_id":"b","origin_id":"job","source_file":"/hot/queued/job/derived/svg/job_flattened.svg","polygon_area_svg_units2":50.0,"cumulative_area_svg_units2":60.0,"max_area_svg_units2":100.0,"message":"Skipped polygon b: Adding it would exceed area limit"})");
  // total_processed counts the three placed polygons, not the five given.
  EXPECT_EQ(out.area_stats.dump(),
            R"({"canvas_area_svg_units2":1000.0,"max_area_svg_units2":100.0,"cumulative_area_svg_units2":100.0,"area_utilization_percent":100.0,"area_remaining_svg_units2":0.0,"total_processed":3,"total_skipped_due_to_area":2})");
}

TEST(Arrangement, EmptyListAndZeroCap) {
  Quiet q;
  Arrangement none = arrange_polygons_with_area_limit({}, 0, 0, 0.65);
  EXPECT_TRUE(none.arranged_polygons.empty());
  // A cap of 0 would make the percentage a division by zero, so a plain integer 0 stands in its
  // place; the next line checks that type, which prints as 0 and not 0.0.
  EXPECT_EQ(none.area_stats["area_utilization_percent"], 0);
  EXPECT_TRUE(none.area_stats["area_utilization_percent"].is_number_integer());
  // Cap 0 leaves out positive areas and places those of area 0.
  Arrangement zero = arrange_polygons_with_area_limit({rect("a", 1, 1, 0), rect("b", 1, 1, 2)}, 0, 0);
  EXPECT_EQ(zero.arranged_polygons.size(), 1u);
  EXPECT_EQ(zero.warnings.size(), 1u);
}

// "bad" has no readable pair and "huge" has a coordinate beyond the double range. Each becomes a
// warning and the run goes on. They may use up neither row space nor area: "ok" still lands at (0,
// 0), and the sum is its own 1.0.
TEST(Arrangement, UnreadablePolygonIsAnErrorNotAnInfinity) {
  Quiet q;
  CollectedPolygon bad = rect("bad", 1, 1, 1);
  bad.points = "a b c d e f";
  CollectedPolygon huge = rect("huge", 1, 1, 1);
  huge.points = "0,0 1e999,0 1,1";
  Arrangement out = arrange_polygons_with_area_limit({bad, huge, rect("ok", 10, 10, 1)}, 100, 100);
  ASSERT_EQ(out.arranged_polygons.size(), 1u);
  EXPECT_EQ(out.placement_info[0]["placement"]["x"], 0.0);
  EXPECT_EQ(out.placement_info[0]["placement"]["y"], 0.0);
  ASSERT_EQ(out.warnings.size(), 2u);
  EXPECT_EQ(out.warnings[0]["type"], "arrangement_error");
  EXPECT_EQ(out.warnings[1]["polygon_id"], "huge");
  EXPECT_EQ(out.area_stats["cumulative_area_svg_units2"], 1.0);
  // The failure is printed as well as recorded, so the log names the polygon too.
  EXPECT_NE(q.out.text.find("Error: Error arranging polygon bad: "), std::string::npos);
}

}  // namespace
}  // namespace quorvane::pre_nesting_svg
