// pre_nesting_svg through the daemon on a hot folder whose flattened
// polygons come from the real road: pdf_to_svg, then the curve flattener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LayeredPage;
using testing::read_file;
using testing::TempDir;

// Drives the daemon over standard input and checks the nesting SVG, the JSON files beside it and
// the answer lines. The tests lay out jobs with make_jobs and send the two requests of road ahead
// of pre_nesting_svg, because nesting reads the flattened SVGs that these steps leave in the job
// folders. The steps hand over through the hot folder on disk, so a later daemon process can go on
// from an earlier one's files. lines_of picks one request's answers out of the mixed output by
// req_id, the line with the exit code last.
const std::string kBox = "0123456789abcdef0123456789abcd11";
const std::string kRound = "0123456789abcdef0123456789abcd12";

std::string request(const std::string& id, const Json& args) { return testing::convert_request(id, args); }

// Two jobs with closed cut lines on the "칼선" layer: a box, and a rounded
// outline of curves.
void make_jobs(const fs::path& hot) {
  // The box measures 100 x 50 points, which at ratio 1.0 gives the 5000 square units that the area
  // checks below rest on.
  testing::write_job(hot, kBox, {testing::closed_cutline_page()});
  testing::write_job(hot, kRound,
                     {LayeredPage{"/OC /MC0 BDC\n0 0 0 RG\n50 10 m 90 10 l 110 10 110 90 90 90 c 50 90 l "
                                  "30 90 30 10 50 10 c h S\nEMC\n"}});
}

// The order matters: pdf_to_svg has to write a job's cut-line SVG before the flattener can turn
// its curves into polygon points. Callers append their own request to this text, so one daemon
// works through all of it in turn. The folder goes under hotfolder_dir in the first request and
// under hotfolder in the second.
std::string road(const fs::path& hot) {
  return request("svg", {{"type", "pdf_to_svg"}, {"hotfolder_dir", hot.string()}, {"ratio", 1.0},
                         {"layer", "칼선"}}) +
         request("flat", {{"type", "convert_pdf_svg_flatten"}, {"hotfolder", hot.string()}});
}

// Keeps the answers in output order, so back() is the closing line of a request and earlier
// entries are its results.
std::vector<Json> lines_of(const testing::ToolRun& run, const std::string& id) {
  std::vector<Json> out;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG")) continue;
    // The prefix may be followed by one space: "PYMSG {" is cut at 6, "PYMSG{" at 5.
    Json v = Json::parse(line.substr(line[5] == ' ' ? 6 : 5));
    // An answer without a req_id reads as an empty string and so matches none of the ids used
    // here.
    if (v.value("req_id", "") == id) out.push_back(v);
  }
  return out;
}

TEST(PreNestingDaemon, NestingInputFromTheRealRoad) {
  TempDir hot;
  make_jobs(hot.path());
  const std::string uuid = "aaaa-bbbb-cccc-dddd";
  // The hyphens of the uuid are dropped, and this form names the folder, its files and the
  // process_id.
  const std::string nid = "aaaabbbbccccdddd";
  // kRound is not listed, so the output must hold three copies of the box and no rounded outline.
  Json quantity = Json::array({{{"uuid", kBox}, {"quantity", 3}}});
  // item_quantity carries its array as JSON text inside a string, hence the dump().
  const std::string input =
      road(hot.path()) + request("pre", {{"type", "pre_nesting_svg"},
                                         {"uuid", uuid},
                                         {"hotfolder", hot.path().string()},
                                         {"svg_width", 1000},
                                         {"svg_height", 700},
                                         {"item_quantity", quantity.dump()}});
  testing::ToolRun run = testing::run_tool({"daemon"}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  // A failure in the road is caught here, before it could show up as missing polygons in the
  // nesting files.
  for (const char* id : {"svg", "flat"}) {
    std::vector<Json> done = lines_of(run, id);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back()["exit_code"], 0) << id << run.out;
  }

  const fs::path folder = hot.path() / "processing" / "nesting" / nid;
  const std::string svg = read_file(folder / (nid + ".svg"));
  // The piece after the last newline is kept, so a file ending in a newline would give a seventh,
  // empty entry and fail the count of six.
  const std::vector<std::string> svg_lines = [&] {
    std::vector<std::string> v;
    std::size_t pos = 0, nl;
    while ((nl = svg.find('\n', pos)) != std::string::npos) {
      v.push_back(svg.substr(pos, nl - pos));
      pos = nl + 1;
    }
    v.push_back(svg.substr(pos));
    return v;
  }();
  ASSERT_EQ(svg_lines.size(), 6u) << svg;  // declaration, root, three copies, end tag
  EXPECT_EQ(svg_lines[0], "<?xml version='1.0' encoding='utf-8'?>");
  EXPECT_EQ(svg_lines[1],
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 1000.0 700.0\" "
            "width=\"1000.0\" height=\"700.0\">");
  EXPECT_EQ(svg_lines[5], "</svg>");
  // The .* leaves room for other attributes between id and points. The raw string needs its own
  // delimiter because the pattern contains a closing parenthesis followed by a quote.
  const std::regex polygon_line(R"re(  <polygon id="([0-9a-f]{32})" .*points="([-0-9., ]+)" />)re");
  std::vector<std::string> ids;
  for (int i = 2; i < 5; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(svg_lines[i], m, polygon_line)) << svg_lines[i];
    ids.push_back(m[1]);
    EXPECT_THAT(m[2].str(), ::testing::MatchesRegex(R"(([-0-9]+\.[0-9]{6},[-0-9]+\.[0-9]{6} ?)+)"));
  }

  const Json info = Json::parse(read_file(folder / "quantity_info.json"));
  ASSERT_EQ(info.size(), 3u);
  // Entry i has to belong to polygon i: new_id is the id written in the SVG, and this pairing is
  // what leads from a placed copy back to its job.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info[i], (Json{{"origin_id", kBox}, {"new_id", ids[i]}}));
  EXPECT_EQ(read_file(folder / "quantity_info.json").substr(0, 8), "[\n  {\n  ");

  const std::string result_text = read_file(folder / (nid + "_result.json"));
  const Json result = Json::parse(result_text);
  std::vector<std::string> keys;
  // The order of the keys is part of the check, which relies on Json keeping the order of the
  // file; a sorted map would put area_limit first.
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "timestamp", "uuid", "canvas", "area_limit", "statistics",
                                            "area_statistics", "collection_errors", "arrangement_warnings",
                                            "successful_polygons", "processing_time_seconds", "output_file"}));
  EXPECT_EQ(result["status"], "success");
  EXPECT_EQ(result["uuid"], nid);
  // Compared as text, because a numeric comparison would also accept 1000 for 1000.0. The area is
  // 1000 x 700 = 700000.
  EXPECT_EQ(result["canvas"].dump(), R"({"width":1000.0,"height":700.0,"area_svg_units2":700000.0})");
  // The request names no area_limit_ratio, so 6.5 is the default: 700000 x 6.5 = 4550000, printed
  // as 650% in the summary.
  EXPECT_EQ(result["area_limit"].dump(), R"({"ratio":6.5,"max_area_svg_units2":4550000.0})");
  EXPECT_EQ(result["statistics"].dump(),
            R"({"total_polygons_found":3,"total_polygons_processed":3,"successful_polygons":3,"failed_polygons":0,)"
            R"("skipped_polygons_without_points":0,"skipped_due_to_area_limit":0,"collection_errors":0,"arrangement_warnings":0})");
  // The area is the cut path's own, from the cut-line SVG's metadata: the
  // box's 100 x 50 points at ratio 1.
  ASSERT_EQ(result["successful_polygons"].size(), 3u);
  EXPECT_NEAR(result["successful_polygons"][0]["area_svg_units2"].get<double>(), 5000.0, 1e-6);
  EXPECT_EQ(result["output_file"], (folder / (nid + ".svg")).string());
  EXPECT_THAT(result_text, HasSubstr("\n  \"statistics\": {\n    \"total_polygons_found\": 3,\n"));
  EXPECT_NE(result_text.back(), '\n');

  EXPECT_THAT(run.out, HasSubstr("PYMSG{\"process_id\": \"" + nid +
                                 "\", \"processed\": 3, \"errors\": 0, \"skipped_area_limit\": 0, \"req_id\": \"pre\"}"));
  EXPECT_THAT(run.out, HasSubstr("\nPROCESSING SUMMARY\n"));
  EXPECT_THAT(run.out, HasSubstr("\nStatus: SUCCESS\nUUID: " + nid + "\nCanvas: 1000.0 x 700.0 svg_units (700000.00 svg_units\u00b2)\n"
                                 "Area limit (650%): 4550000.00 svg_units\u00b2)\n"));
  EXPECT_THAT(run.err, HasSubstr("[pre_nesting_svg] Parsed quantity_map: 1 items"));
  EXPECT_EQ(lines_of(run, "pre").back()["exit_code"], 0);

  // The next run of the same id orders each job once: its copies map goes.
  testing::ToolRun again = testing::run_tool(
      {"daemon"}, request("pre2", {{"type", "pre_nesting_svg"},
                                   {"uuid", uuid},
                                   {"hotfolder", hot.path().string()},
                                   {"svg_width", 1000},
                                   {"svg_height", 700},
                                   {"area_limit_ratio", 0.65}}));
  // This run sends no road requests: the flattened SVGs of the first run are still in the job
  // folders.
  EXPECT_EQ(lines_of(again, "pre2").back()["exit_code"], 0) << again.out;
  EXPECT_FALSE(fs::exists(folder / "quantity_info.json"));
  // Without item_quantity both jobs count, so the two are one box and one rounded outline.
  EXPECT_THAT(again.out, HasSubstr("\"processed\": 2,"));
}

TEST(PreNestingDaemon, AreaCapAndEmptyHotFolder) {
  TempDir hot;
  make_jobs(hot.path());
  // The box is 5000 units²; a canvas of 100 x 100 at ratio 0.65 holds one.
  testing::ToolRun run = testing::run_tool(
      {"daemon"}, road(hot.path()) + request("pre", {{"type", "pre_nesting_svg"},
                                                     {"uuid", "cap"},
                                                     {"hotfolder", hot.path().string()},
                                                     {"svg_width", 100},
                                                     {"svg_height", 100},
                                                     {"area_limit_ratio", 0.65},
                                                     {"item_quantity", R"([{"uuid":")" + kBox + R"(","quantity":2}])"}}));
  const Json result = Json::parse(read_file(hot.path() / "processing/nesting/cap/cap_result.json"));
  // The cap is 100 x 100 x 0.65 = 6500. The first box brings the total to 5000, the second would
  // bring it to 10000, so one is placed and one skipped.
  EXPECT_EQ(result["statistics"]["skipped_due_to_area_limit"], 1) << result.dump(2);
  ASSERT_EQ(result["arrangement_warnings"].size(), 1u);
  EXPECT_EQ(result["arrangement_warnings"][0]["type"], "area_limit_exceeded");
  EXPECT_THAT(run.out, HasSubstr("\"skipped_area_limit\": 1"));

  // No jobs at all: a failed_ result file, process_id None, exit 1 (no value).
  TempDir empty;
  testing::ToolRun none = testing::run_tool(
      {"daemon"}, request("a", {{"type", "pre_nesting_svg"}, {"uuid", "x"}, {"hotfolder", empty.path().string()}}) +
                      request("b", {{"type", "pre_nesting_svg"}, {"uuid", "x"}, {"hotfolder", empty.path().string()}}));
  EXPECT_THAT(none.out, HasSubstr("No polygons found. Exiting."));
  EXPECT_THAT(none.out, HasSubstr("PYMSG{\"process_id\": \"None\", \"processed\": 0, \"errors\": 0, \"skipped_area_limit\": 0, \"req_id\": \"a\"}"));
  EXPECT_EQ(lines_of(none, "a").back()["exit_code"], 1);
  // Two failed runs in the same second keep both result files.
  std::vector<fs::path> failed;
  for (const auto& e : fs::directory_iterator(empty.path() / "processing" / "nesting")) failed.push_back(e.path());
  // The count covers the whole nesting folder, so it also shows that no folder named after the
  // uuid was made.
  ASSERT_EQ(failed.size(), 2u);
  // Directory order is unspecified, so this may be the file of either request; the checks hold for
  // both.
  const Json f = Json::parse(read_file(failed[0]));
  EXPECT_EQ(f["status"], "failed");
  // The uuid is null although the request gave one, in line with the process_id None above.
  EXPECT_TRUE(f["uuid"].is_null());
  EXPECT_EQ(f["message"], "No valid polygons found to process");

  // A uuid that is no plain folder name never leaves the nesting folder. The
  // name is this run's own, since the temporary folder is shared.
  const std::string outside = "qv-escape-" + hot.path().filename().string();
  testing::ToolRun escape = testing::run_tool(
      {"daemon"}, request("e", {{"type", "pre_nesting_svg"}, {"uuid", "../../" + outside}, {"hotfolder", hot.path().string()}}));
  // The hot folder still holds flattened jobs, so this exit code does not come from a lack of
  // polygons.
  EXPECT_EQ(lines_of(escape, "e").back()["exit_code"], 1);
  // From processing/nesting, two steps up end in the hot folder; the level above it is checked as
  // well.
  EXPECT_FALSE(fs::exists(hot.path().parent_path() / outside));
  EXPECT_FALSE(fs::exists(hot.path() / outside));
}

// Listed jobs that give the nesting no polygon are named in the answer,
// each with why: one whose flattened SVG holds no polygon, one whose
// polygons have no points, one with no job folder, one without a flattened
// SVG. The other job is nested; the run ends 0.
TEST(PreNestingDaemon, JobsLeftOutAreNamedWithWhy) {
  TempDir hot;
  make_jobs(hot.path());
  const std::string empty_job = "0123456789abcdef0123456789abcd13";
  const std::string pointless = "0123456789abcdef0123456789abcd14";
  const std::string gone = "0123456789abcdef0123456789abcd15";
  const std::string unflattened = "0123456789abcdef0123456789abcd16";
  // Writes a job's flattened SVG directly, without the road. The stream is a temporary, so the
  // file is flushed and closed at the end of the statement, before the daemon starts.
  auto flattened = [&](const std::string& job, const std::string& body) {
    const fs::path dir = hot.path() / "queued" / job / "derived" / "svg";
    fs::create_directories(dir);
    std::ofstream(dir / (job + "_flattened.svg"))
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">" << body << "</svg>";
  };
  // A path is a shape but no polygon element, so this job counts as having none.
  flattened(empty_job, "<path d=\"M0 0 L1 1\"/>");
  // Here a polygon element exists but has no points attribute, which leads to a different reason
  // than the job before.
  flattened(pointless, "<polygon id=\"p\"/>");
  fs::create_directories(hot.path() / "queued" / unflattened);
  Json quantity = Json::array();
  // The job named by gone is listed without a folder ever being created for it.
  for (const std::string& job : {kBox, empty_job, pointless, gone, unflattened})
    quantity.push_back({{"uuid", job}, {"quantity", 1}});
  const testing::ToolRun run = testing::run_tool(
      {"daemon"}, road(hot.path()) + request("pre", {{"type", "pre_nesting_svg"},
                                                     {"uuid", "left"},
                                                     {"hotfolder", hot.path().string()},
                                                     {"svg_width", 1000},
                                                     {"svg_height", 700},
                                                     {"item_quantity", quantity.dump()}}));
  const std::vector<Json> pre = lines_of(run, "pre");
  // One result line and one closing line are expected; the assertion also guards the indexing
  // below.
  ASSERT_EQ(pre.size(), 2u) << run.out;
  EXPECT_EQ(pre.back()["exit_code"], 0);
  EXPECT_EQ(pre[0]["processed"], 1);
  // Keyed by job, so the order in which the left-out jobs are reported does not matter.
  std::map<std::string, std::string> left;
  for (const Json& l : pre[0]["left_out"]) left[l["job"].get<std::string>()] = l["reason"].get<std::string>();
  ASSERT_EQ(left.size(), 4u) << pre[0].dump();
  // A job missing from the map would read as an empty reason here and fail the match.
  EXPECT_THAT(left[empty_job], HasSubstr("No polygons found in "));
  EXPECT_EQ(left[pointless], "its flattened SVG holds no polygon with points");
  EXPECT_THAT(left[gone], HasSubstr("no job folder "));
  EXPECT_THAT(left[unflattened], HasSubstr("SVG file not found: "));
  // The same reason also has to appear as a plain line, outside the JSON answer.
  EXPECT_THAT(run.out, HasSubstr("Left out: " + gone + ": no job folder "));
}

}  // namespace
}  // namespace quorvane
