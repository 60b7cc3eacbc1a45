// Collection of the queued jobs' flattened polygons: selection, quantities,
// the area of each polygon's own cut path, and the error records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_collection.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_svg_reading.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pre_nesting_svg {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::HasSubstr;

// A 10 by 10 square, area 100. Tests compare collected points with this exact text, so collection
// has to hand points on unchanged.
const std::string kSquare = "0,0 10,0 10,10 0,10";

// Builds the recorded-area block, with each entry's index equal to its position in `areas`. The
// total and abs_pt2 are fixed numbers unrelated to the areas passed in, so reading the wrong
// attribute would give a wrong area in the tests. std::to_string writes six decimals, so 5 becomes
// "5.000000".
std::string metadata(const std::vector<double>& areas) {
  std::string s = "<metadata><pathAreas total_svg_units2=\"1\">";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    s += "<path index=\"" + std::to_string(i) + "\" abs_pt2=\"9\" svg_units2=\"" + std::to_string(areas[i]) + "\"/>";
  }
  return s + "</pathAreas></metadata>";
}

// Puts the file where collection looks for it: for "job" that is
// queued/job/derived/svg/job_flattened.svg. The folder name doubles as the job id, so it must
// match the key in a QuantityMap and comes back as origin_id. The returned path is what error
// records carry as file_path.
fs::path write_flattened(const TempDir& hot, const std::string& job, const std::string& body) {
  return hot.write(fs::path("queued") / job / "derived" / "svg" / (job + "_flattened.svg"),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>");
}

// Holds standard output for as long as it is in scope; tests read the captured text from out.text.
// `out` has to be declared before `redirect`, which is built from it: members are destroyed in
// reverse order, so the stream outlives the redirect.
struct Quiet {
  CaptureStream out;
  StdoutRedirect redirect{out};
};

// Sends each value through quantity_from_json, as a number that is refused there becomes an entry
// with a reason instead of an exception. A repeated id would keep its last value.
QuantityMap quantities(std::initializer_list<std::pair<const char*, Json>> entries) {
  QuantityMap m;
  for (const auto& [id, q] : entries) m[id] = quantity_from_json(q);
  return m;
}

TEST(Collection, AreaComesFromThePolygonsOwnPath) {
  TempDir hot;
  // Path 0 gave no outline and stayed a path; path 1 split into two parts,
  // which count their own areas (16 and 100), not the path's 22 each; path 2
  // is one polygon and keeps the metadata's area. Without the path count,
  // every area would shift.
  write_flattened(hot, "job",
                  metadata({11, 22, 33}) + "<path id=\"job\" d=\"M0 0\"/>" +
                      "<polygon id=\"job_part1\" points=\"0,0 4,0 4,4 0,4\"/>" +
                      "<polygon id=\"job_part2\" points=\"" + kSquare + "\"/>" +
                      "<polygon id=\"job\" points=\"" + kSquare + "\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), {});
  ASSERT_EQ(c.svg_polygons.size(), 3u);
  // 4 x 4 = 16 and 10 x 10 = 100 come from the points. The last polygon gets 33, the entry at
  // index 2, because the leading path uses up index 0 and both parts together use up index 1.
  EXPECT_EQ(c.svg_polygons[0].area_svg_units2, 16);
  EXPECT_EQ(c.svg_polygons[1].area_svg_units2, 100);
  EXPECT_EQ(c.svg_polygons[2].area_svg_units2, 33);
  EXPECT_TRUE(c.errors.empty());
}

// A part number that does not rise, here the second _part1, is what separates the two paths. The
// second path goes from part 1 to part 3, so part numbers may have gaps. Its points are also
// written with spaces alone, which must give the same kind of area: 3 x 3 = 9.
TEST(Collection, PartsOfConsecutivePathsWithTheSameId) {
  TempDir hot;
  // Two paths of two parts each: the metadata's areas stay unused, each
  // part's own is taken.
  write_flattened(hot, "job",
                  metadata({1, 2}) + "<polygon id=\"job_part1\" points=\"" + kSquare + "\"/>" +
                      "<polygon id=\"job_part2\" points=\"0,0 2,0 2,2 0,2\"/>" +
                      "<polygon id=\"job_part1\" points=\"0 0 3 0 3 3 0 3\"/>" +
                      "<polygon id=\"job_part3\" points=\"0,0 1,0 0,1\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), {});
  ASSERT_EQ(c.svg_polygons.size(), 4u);
  std::vector<double> areas;
  for (const auto& p : c.svg_polygons) areas.push_back(p.area_svg_units2);
  EXPECT_EQ(areas, (std::vector<double>{100, 4, 9, 0.5}));
}

TEST(Collection, PolygonsWithoutARecordedAreaCountTheirOwn) {
  TempDir hot;
  // The raster road writes no pathAreas; a file with fewer entries than
  // polygons leaves the rest without one; an entry beyond the double range
  // says nothing.
  write_flattened(hot, "raster", "<polygon points=\"0,0 6,0 6,5 0,5\"/>");
  write_flattened(hot, "short", metadata({7}) + "<polygon points=\"" + kSquare + "\"/><polygon points=\"0,0 2,0 0,2\"/>");
  write_flattened(hot, "huge",
                  "<metadata><pathAreas><path index=\"0\" svg_units2=\"1e999\"/></pathAreas></metadata>"
                  "<polygon points=\"0,0 3,0 3,3 0,3\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), {});
  // Grouped by job, so the test does not depend on the order in which folders are visited; within
  // a job the document order still counts. "raster" gives 6 x 5 = 30. "short" takes the recorded 7
  // for its first square, although that outline measures 100, and 2 x 2 / 2 = 2 for the second.
  // "huge" falls back to 3 x 3 = 9.
  std::map<std::string, std::vector<double>> areas;
  for (const auto& p : c.svg_polygons) areas[p.origin_id].push_back(p.area_svg_units2);
  EXPECT_EQ(areas["raster"], (std::vector<double>{30}));
  EXPECT_EQ(areas["short"], (std::vector<double>{7, 2}));
  EXPECT_EQ(areas["huge"], (std::vector<double>{9}));
}

TEST(Collection, OutlinesBeyondTheCoordinateBoundAreErrorRecords) {
  TempDir hot;
  // 1e308 still fits a double, but the products needed for an area would overflow to infinity. The
  // bound therefore has to act on the coordinates, and it takes out polygon "a" alone: "b" from
  // the same file is still collected.
  write_flattened(hot, "far", "<polygon id=\"a\" points=\"0,0 1e308,0 0,1e308\"/><polygon id=\"b\" points=\"" + kSquare + "\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), {});
  ASSERT_EQ(c.svg_polygons.size(), 1u);
  EXPECT_EQ(c.svg_polygons[0].points, kSquare);
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0]["type"], "polygon_processing_error");
  EXPECT_EQ(c.errors[0]["polygon_id"], "a");
  EXPECT_THAT(c.errors[0]["message"].get<std::string>(), HasSubstr("beyond the limit"));
}

TEST(Collection, CopiesBeyondTheRunsBudgetAreRefused) {
  TempDir hot;
  // A detailed outline (3,000 bytes of points) ordered 100,000 times would
  // make 300 MB of nesting input.
  std::string points = kSquare;
  while (points.size() < 3000) points += " 5,5";
  // The square's 19 characters grow by 4 at a time to 3,003. The quantity itself is the highest
  // one permitted, so it is the size of all copies together that is refused. The refusal is
  // complete: no partial set of copies and no quantity_info may remain.
  write_flattened(hot, "big", "<polygon id=\"o\" points=\"" + points + "\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), quantities({{"big", kMaxQuantity}}));
  EXPECT_TRUE(c.svg_polygons.empty());
  EXPECT_TRUE(c.quantity_info.empty());
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0]["type"], "polygon_processing_error");
  EXPECT_THAT(c.errors[0]["message"].get<std::string>(), HasSubstr("Too many copies for job big"));
}

// A quantity above 1 gives every copy a new 32-character id, while origin_id goes on naming the
// job. Entry i of quantity_info belongs to copy i, which is how a copy is traced back to its job.
// Each copy carries the full recorded area of 5, not a share of it.
TEST(Collection, QuantitiesMakeCopiesWithFreshIds) {
  TempDir hot;
  write_flattened(hot, "job", metadata({5}) + "<polygon fill=\"none\" points=\"" + kSquare + "\"/>");
  write_flattened(hot, "other", "<polygon id=\"x\" points=\"" + kSquare + "\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), quantities({{"job", 3}}));
  ASSERT_EQ(c.svg_polygons.size(), 3u);  // "other" is not selected
  // Collects the ids so that the size check after the loop proves that all three differ.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const CollectedPolygon& p = c.svg_polygons[i];
    EXPECT_EQ(p.new_polygon_id.size(), 32u);
    EXPECT_NE(p.new_polygon_id, "job");
    EXPECT_EQ(p.origin_id, "job");
    EXPECT_EQ(p.area_svg_units2, 5);
    // A missing id is added last.
    ASSERT_EQ(p.attributes.size(), 3u);
    EXPECT_EQ(p.attributes[2], std::make_pair(std::string("id"), p.new_polygon_id));
    EXPECT_EQ(c.quantity_info[i], (Json{{"origin_id", "job"}, {"new_id", p.new_polygon_id}}));
    ids.insert(p.new_polygon_id);
  }
  EXPECT_EQ(ids.size(), 3u);
  // Quantity 1 keeps the job id, in place of the old id.
  Collection once = collect_svg_polygons(hot.path().string(), quantities({{"other", 1.0}}));
  ASSERT_EQ(once.svg_polygons.size(), 1u);
  // The polygon was written with id "x" as its first attribute; the job id replaces that value at
  // the same position instead of being appended. With a single copy no new id is made, so there is
  // nothing to record in quantity_info. The quantity 1.0 counts as the whole number 1.
  EXPECT_EQ(once.svg_polygons[0].attributes[0], std::make_pair(std::string("id"), std::string("other")));
  EXPECT_TRUE(once.quantity_info.empty());
}

// A refused quantity does not stop the run: each polygon of the job becomes its own record, so two
// polygons give two errors. The value 1e300 is whole but far beyond any integer type, so it must
// be reported as over the limit and not be converted first.
TEST(Collection, RefusedQuantitiesAreErrorRecordsOfThatJob) {
  struct Case {
    Json quantity;
    const char* reason;
  } cases[] = {{2.5, "not a whole number"}, {-1, "negative"}, {200000, "over the limit"}, {1e300, "over the limit"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.quantity.dump());
    TempDir hot;
    write_flattened(hot, "job", "<polygon id=\"p\" points=\"" + kSquare + "\"/><polygon points=\"" + kSquare + "\"/>");
    Quiet q;
    Collection c = collect_svg_polygons(hot.path().string(), quantities({{"job", k.quantity}}));
    EXPECT_TRUE(c.svg_polygons.empty());
    ASSERT_EQ(c.errors.size(), 2u);
    const Json& e = c.errors[1];
    EXPECT_EQ(e["type"], "polygon_processing_error");
    // The second polygon has no id, so its record is named after the job and its index counted
    // from 0.
    EXPECT_EQ(e["polygon_id"], "job_polygon_1");
    EXPECT_THAT(e["message"].get<std::string>(), HasSubstr(k.reason));
    std::vector<std::string> keys;
    for (const auto& [key, v] : e.items()) keys.push_back(key);
    // The order of the keys is part of the check, as Json keeps them in the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "source_folder", "file_path", "polygon_index", "polygon_id",
                                              "message", "points", "exception_type"}));
  }
  // Text is not taken as a number, even when it reads like one. It throws, unlike the refused
  // numbers above, which are kept as entries with a reason.
  EXPECT_THROW(quantity_from_json("2"), std::exception);
}

TEST(Collection, SkipsAndErrorRecords) {
  TempDir hot;
  // 19 + 120 + 4 = 143 characters. A collected polygon must keep such a text whole, inner spaces
  // included.
  const std::string long_points = kSquare + std::string(120, ' ') + " 1,1";
  // Four polygons, four outcomes: "a" has no points and is only counted as skipped; "b" has two
  // points and becomes an invalid_polygon record; the third has seven numbers, which make three
  // pairs with one left over, and is collected; the last is collected with its long text. The
  // third one's recorded area is 3, so neither of the first two may shift the index.
  fs::path file = write_flattened(hot, "job",
                                  metadata({1, 2, 3, 4}) + "<polygon id=\"a\"/>" + "<polygon id=\"b\" points=\"1,2 3,4\"/>" +
                                      "<polygon points=\"1 2 3 4 5 6 7\"/>" + "<polygon points=\"" + long_points + "\"/>");
  // The next folders each lead to one outcome: a file with a path but no polygon, a file cut off
  // before its closing tags, and a folder with no file at all. The hidden folder and the plain
  // file directly under queued must leave no record.
  write_flattened(hot, "empty", "<path d=\"M 0 0\"/>");
  hot.write("queued/broken/derived/svg/broken_flattened.svg", "<svg><polygon points='1 2 3 4 5 6'>");
  fs::create_directories(hot.path() / "queued" / "missing");
  fs::create_directories(hot.path() / "queued" / ".hidden");
  hot.write("queued/plain.txt", "x");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), {});
  EXPECT_EQ(c.skipped_polygons, 1);
  ASSERT_EQ(c.svg_polygons.size(), 2u);
  EXPECT_EQ(c.svg_polygons[0].area_svg_units2, 3);  // positions kept past the skipped one
  EXPECT_EQ(c.svg_polygons[1].points, long_points);
  // The map keeps one record per type. With the count of four checked below and four different
  // types looked up, no type can have hidden a second record.
  std::map<std::string, Json> by_type;
  for (const Json& e : c.errors) by_type[e["type"].get<std::string>()] = e;
  ASSERT_EQ(c.errors.size(), 4u) << c.errors.dump();
  // Comparing the dumped text checks the key order as well as the values.
  EXPECT_EQ(by_type["invalid_polygon"].dump(),
            Json({{"type", "invalid_polygon"}, {"source_folder", "job"}, {"file_path", file.string()},
                  {"polygon_index", 1}, {"polygon_id", "b"}, {"points", "1,2 3,4"},
                  {"message", "Polygon has less than 3 points"}})
                .dump());
  EXPECT_EQ(by_type["no_polygons_found"]["source_folder"], "empty");
  EXPECT_EQ(by_type["file_not_found"]["source_folder"], "missing");
  EXPECT_EQ(by_type["file_parsing_error"]["source_folder"], "broken");
  EXPECT_THAT(q.out.text, HasSubstr("Warning: SVG file not found: "));
  EXPECT_THAT(q.out.text, HasSubstr("Warning: Could not extract polygon areas from "));
  EXPECT_THAT(q.out.text, HasSubstr("Error parsing "));
}

// Errors need both a queued folder and an entry in the map. "unordered" has a folder without a
// file but was not asked for, and "gone" was asked for but has no folder; neither leaves a record
// or a printed line. A hotfolder that does not exist likewise gives an empty result.
TEST(Collection, OnlySelectedJobsRaiseErrors) {
  TempDir hot;
  fs::create_directories(hot.path() / "queued" / "unordered");
  write_flattened(hot, "job", "<polygon points=\"" + kSquare + "\"/>");
  Quiet q;
  Collection c = collect_svg_polygons(hot.path().string(), quantities({{"job", 1}, {"gone", 1}}));
  EXPECT_EQ(c.svg_polygons.size(), 1u);
  EXPECT_TRUE(c.errors.empty()) << c.errors.dump();
  // Keys are compared exactly.
  EXPECT_TRUE(collect_svg_polygons(hot.path().string(), quantities({{"JOB", 1}})).svg_polygons.empty());
  EXPECT_TRUE(collect_svg_polygons((hot.path() / "nowhere").string(), {}).svg_polygons.empty());
  EXPECT_TRUE(q.out.text.empty()) << q.out.text;
}

TEST(AreaExtraction, NamespacesIndicesAndFallback) {
  TempDir hot;
  fs::path f = hot.write("a.svg",
                         "<svg xmlns='http://www.w3.org/2000/svg' xmlns:o='urn:o'><g><metadata><pathAreas>"
                         "<path index='0' svg_units2='1.5'/><path index='2.0' svg_units2='9'/>"
                         "<path index='0' svg_units2='2.5'/><path index='1'/>"
                         "<o:path index='7' svg_units2='7'/></pathAreas></metadata></g></svg>");
  // One entry survives. Index 0 appears twice and the later 2.5 wins; "2.0" is not accepted as an
  // index; index 1 has no area; and the last path belongs to another namespace. The metadata is
  // found although it sits inside a group.
  auto areas = extract_polygon_areas(f.string());
  EXPECT_EQ(areas, (std::map<std::int64_t, double>{{0, 2.5}}));
  fs::path plain = hot.write("b.svg", "<svg><metadata><pathAreas><path index='3' svg_units2='4'/></pathAreas></metadata></svg>");
  // Elements without a namespace are read too, and the index is kept as written: a single entry
  // with index 3 stays at key 3.
  EXPECT_EQ(extract_polygon_areas(plain.string()), (std::map<std::int64_t, double>{{3, 4}}));
  Quiet q;
  // A file that cannot be read gives an empty map and a printed warning, not an exception, so
  // areas can still be taken from the outlines.
  EXPECT_TRUE(extract_polygon_areas((hot.path() / "none.svg").string()).empty());
  EXPECT_THAT(q.out.text, HasSubstr("Warning: Could not extract polygon areas from "));
}

TEST(ItemQuantity, ShapesOfTheList) {
  // Text that is empty or not JSON gives an empty map, and collection treats an empty map as no
  // selection: the tests above that pass {} get the polygons of all their jobs.
  EXPECT_TRUE(parse_item_quantity("").empty());
  EXPECT_TRUE(parse_item_quantity("not json").empty());
  EXPECT_TRUE(parse_item_quantity("{}").empty());
  EXPECT_TRUE(parse_item_quantity("[1e999]").empty());  // unreadable number: not JSON
  // Four entries remain: a, t, d and n. The second "a" replaces the first, so its count is 3 and
  // not 5. The entry with the empty uuid is dropped before its quantity "x" could raise an error,
  // and "z" is dropped for quantity 0. True counts as 1 and 2.0 as 2. The negative "n" stays, with
  // its reason in `invalid`, so that collection can report it.
  QuantityMap m = parse_item_quantity(
      R"([{"uuid":"a","quantity":2},{"uuid":"a","quantity":3},{"uuid":"","quantity":"x"},)"
      R"({"uuid":"z","quantity":0},{"uuid":"t","quantity":true},{"uuid":"d","quantity":2.0},{"uuid":"n","quantity":-2}])");
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m["a"].count, 3);
  EXPECT_EQ(m["t"].count, 1);
  EXPECT_EQ(m["d"].count, 2);
  EXPECT_TRUE(m["d"].invalid.empty());
  EXPECT_FALSE(m["n"].invalid.empty());
  // Valid JSON of the wrong shape throws, unlike unreadable text: a filled object in place of the
  // list, a quantity given as text, and an item that is no object.
  EXPECT_THROW(parse_item_quantity(R"({"a":1})"), std::exception);
  EXPECT_THROW(parse_item_quantity(R"([{"uuid":"a","quantity":"2"}])"), std::exception);
  EXPECT_THROW(parse_item_quantity("[3]"), std::exception);
}

}  // namespace
}  // namespace quorvane::pre_nesting_svg
