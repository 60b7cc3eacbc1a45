// The polygon steps (svg_to_polygon, simplify_path, pre_nesting_svg) through
// the daemon with job folders a host could hand it: outlines near the top of
// the double range, canvas sizes whose area overflows, split and raster
// parts under the area cap, and an interrupt during a long conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::RunningTool;
using testing::TempDir;

constexpr const char* kSvgHead = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">";

// The closing line of request `id`, once it came.
bool closed(const std::vector<std::string>& lines, const std::string& id) {
  for (const std::string& l : lines) {
    if (l.starts_with("PYMSG{\"req_id\": \"" + id + "\", \"_done\": true")) return true;
  }
  return false;
}

// The JSON of every PYMSG line of request `id` that is not its closing line.
std::vector<Json> results_of(const std::vector<std::string>& lines, const std::string& id) {
  std::vector<Json> out;
  for (const std::string& l : lines) {
    if (!l.starts_with("PYMSG")) continue;
    const std::size_t brace = l.find('{');
    if (brace == std::string::npos) continue;
    Json j = Json::parse(l.substr(brace), nullptr, false);
    if (j.is_object() && j.value("req_id", "") == id && !j.contains("_done")) out.push_back(j);
  }
  return out;
}

std::string exit_code_of(const std::vector<std::string>& lines, const std::string& id) {
  for (const std::string& l : lines) {
    if (l.starts_with("PYMSG{\"req_id\": \"" + id + "\", \"_done\": true")) return l.substr(l.rfind(':') + 2);
  }
  return "";
}

// Sends one request line (convert_request ends it; send adds its own end).
void send(RunningTool& daemon, const std::string& id, const Json& args) {
  std::string line = testing::convert_request(id, args);
  line.pop_back();
  daemon.send(line);
}

// A plain decimal of `digits` digits (the strict parser takes no exponent).
std::string big_decimal(char lead, std::size_t digits) { return std::string(1, lead) + std::string(digits - 1, '0'); }

Json svg_to_polygon_args(const fs::path& job) {
  return {{"type", "svg_to_polygon"}, {"job_id", job.filename().string()}, {"queued_dir", job.string()},
          {"tolerance", 0.5}, {"num_samples", 50}};
}

// Each hostile outline gets its answer and closing line at once, and the
// daemon serves the next request.
TEST(PolygonStepsHostile, OutlinesNearTheTopOfTheDoubleRangeAreRefusedAtOnce) {
  struct Shape {
    std::string name;
    std::string exponent_form;  // for the full SVG grammar
    std::string decimal_form;   // for the strict grammar
  } shapes[] = {{"1e308", "1e308", big_decimal('1', 309)},
                {"9e307", "9e307", big_decimal('9', 308)},
                {"1.7e308", "1.7e308", "17" + std::string(307, '0')}};
  TempDir hot;
  RunningTool daemon;
  int n = 0;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string job_id = "job" + std::to_string(n);
    const fs::path job = hot.path() / "queued" / job_id;
    hot.write(fs::relative(job / "derived/svg" / (job_id + ".svg"), hot.path()),
              std::string(kSvgHead) + "<path d=\"M0 0 L" + s.exponent_form + " 0 L0 " + s.exponent_form +
                  " Z\"/></svg>");
    const std::string id = "p" + std::to_string(n++);
    send(daemon, id, svg_to_polygon_args(job));
    ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, id); }, 10s)) << daemon.err();
    const std::vector<Json> r = results_of(daemon.out_lines(), id);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_EQ(r[0]["num_converted"], 0);
    EXPECT_EQ(exit_code_of(daemon.out_lines(), id), "1}");
    EXPECT_FALSE(fs::exists(job / "derived/polygon" / (job_id + ".json")));

    // The same shape through the strict simplifier.
    hot.write(fs::relative(job / "derived/svg" / (job_id + ".svg"), hot.path()),
              std::string(kSvgHead) + "<path d=\"M 0 0 L " + s.decimal_form + " 0 L 0 " + s.decimal_form +
                  " Z\"/></svg>");
    const std::string sid = "s" + id;
    send(daemon, sid, {{"type", "simplify_path"}, {"hotfolder", hot.path().string()}});
    ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, sid); }, 10s)) << daemon.err();
    bool refused = false;
    for (const Json& j : results_of(daemon.out_lines(), sid)) {
      if (j.value("filename", "") == job_id + ".svg") {
        refused = j["ok"] == false && j.value("error", "").find("beyond the limit") != std::string::npos;
      }
    }
    EXPECT_TRUE(refused) << daemon.out_lines().back();
    EXPECT_FALSE(fs::exists(job / "derived/svg" / (job_id + "_flattened.svg")));
  }
  // The messages name the bound.
  EXPECT_THAT(daemon.out_lines(), ::testing::Contains(HasSubstr("beyond the limit of ±1000000000.0 units")));

  // The next request is served as usual.
  const fs::path good = hot.path() / "queued" / "good";
  hot.write("queued/good/derived/svg/good.svg", std::string(kSvgHead) + "<path d=\"M0 0 L10 0 L10 10 L0 10 Z\"/></svg>");
  send(daemon, "next", svg_to_polygon_args(good));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "next"); }, 10s)) << daemon.err();
  EXPECT_EQ(results_of(daemon.out_lines(), "next").at(0)["ok"], true);
}

// Several hostile files of one job run in worker processes (on a machine of
// several processors); each fails with its own error and no worker spins.
TEST(PolygonStepsHostile, WorkersRefuseHostileOutlinesToo) {
  TempDir hot;
  const fs::path job = hot.path() / "queued" / "many";
  for (const char* v : {"1e308", "9e307", "1.7e308"}) {
    hot.write(fs::relative(job / "derived/svg" / (std::string("o") + v + ".svg"), hot.path()),
              std::string(kSvgHead) + "<path d=\"M0 0 L" + v + " 0 L0 " + v + " Z\"/></svg>");
  }
  hot.write(fs::relative(job / "derived/svg/fine.svg", hot.path()),
            std::string(kSvgHead) + "<path d=\"M0 0 L10 0 L10 10 L0 10 Z\"/></svg>");
  RunningTool daemon;
  send(daemon, "many", svg_to_polygon_args(job));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "many"); }, 10s)) << daemon.err();
  const Json r = results_of(daemon.out_lines(), "many").at(0);
  EXPECT_EQ(r["num_total"], 4);
  EXPECT_EQ(r["num_converted"], 1);
  EXPECT_EQ(r["polygon_files"], Json::array({(job / "derived/polygon/fine.json").string()}));
  std::size_t refusals = 0;
  for (const std::string& l : daemon.out_lines()) refusals += l.find("✗ 실패 - outline coordinate") != std::string::npos;
  EXPECT_EQ(refusals, 3u);
}

Json pre_nesting_args(const TempDir& hot, const std::string& uuid, double w, double h, double ratio,
                      const std::string& quantities = "") {
  return {{"type", "pre_nesting_svg"}, {"uuid", uuid}, {"hotfolder", hot.path().string()}, {"svg_width", w},
          {"svg_height", h}, {"area_limit_ratio", ratio}, {"item_quantity", quantities}};
}

void write_flattened(const TempDir& hot, const std::string& job, const std::string& body) {
  hot.write(fs::path("queued") / job / "derived/svg" / (job + "_flattened.svg"), std::string(kSvgHead) + body + "</svg>");
}

// No result file or nesting input holds a number a strict JSON reader refuses.
void expect_plain_numbers(const fs::path& file) {
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("Infinity"), std::string::npos) << file;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << file;
  EXPECT_EQ(text.find("inf"), std::string::npos) << file;
  EXPECT_EQ(text.find("nan"), std::string::npos) << file;
}

TEST(PolygonStepsHostile, PreNestingRefusesOverflowingOutlinesAndCanvases) {
  TempDir hot;
  for (const char* job : {"a", "b", "c"}) {
    write_flattened(hot, job, "<polygon points=\"0,0 1e308,0 0,1e308\"/>");
  }
  write_flattened(hot, "d", "<polygon points=\"0,0 4,0 4,4 0,4\"/>");
  RunningTool daemon;
  send(daemon, "far", pre_nesting_args(hot, "run-far", 100, 100, 0.65));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "far"); }, 10s)) << daemon.err();
  const std::vector<Json> r = results_of(daemon.out_lines(), "far");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["process_id"], "runfar");
  EXPECT_EQ(r[0]["processed"], 1);
  EXPECT_EQ(r[0]["errors"], 3);
  const fs::path run = hot.path() / "processing/nesting/runfar";
  const Json result = Json::parse(read_file(run / "runfar_result.json"));  // strict: no Infinity
  EXPECT_EQ(result["status"], "success");
  for (const Json& e : result["collection_errors"]) {
    EXPECT_THAT(e["message"].get<std::string>(), HasSubstr("beyond the limit"));
  }
  expect_plain_numbers(run / "runfar_result.json");
  expect_plain_numbers(run / "runfar.svg");

  // A canvas whose area is beyond the double range is refused with a clear
  // error, writes no result file, and the daemon goes on.
  send(daemon, "huge", pre_nesting_args(hot, "run-huge", 1e200, 1e200, 0.65));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "huge"); }, 10s)) << daemon.err();
  EXPECT_EQ(exit_code_of(daemon.out_lines(), "huge"), "1}");
  // Standard error is read apart from standard output: wait for the line.
  EXPECT_TRUE(daemon.wait_err("gives an area that is not a finite number")) << daemon.err();
  EXPECT_FALSE(fs::exists(hot.path() / "processing/nesting/runhuge"));
  for (const fs::directory_entry& e : fs::directory_iterator(hot.path() / "processing/nesting")) {
    if (e.is_regular_file()) expect_plain_numbers(e.path());
  }

  send(daemon, "after", pre_nesting_args(hot, "run-after", 100, 100, 0.65));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "after"); }, 10s)) << daemon.err();
  EXPECT_EQ(results_of(daemon.out_lines(), "after").at(0)["processed"], 1);
}

// The parts of a split path and the parts of the raster road count their own
// areas against the cap.
TEST(PolygonStepsHostile, SplitAndRasterPartsCountTheirOwnArea) {
  TempDir hot;
  // One cut path of 32 units split into two 16-unit islands.
  write_flattened(hot, "split",
                  "<metadata><pathAreas total_svg_units2=\"32\"><path index=\"0\" svg_units2=\"32\"/></pathAreas>"
                  "</metadata><polygon id=\"cut_part1\" points=\"0,0 4,0 4,4 0,4\"/>"
                  "<polygon id=\"cut_part2\" points=\"10,0 14,0 14,4 10,4\"/>");
  RunningTool daemon;
  // A cap of 48: the job (32) fits.
  send(daemon, "split", pre_nesting_args(hot, "run-split", 8, 6, 1.0));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "split"); }, 10s)) << daemon.err();
  Json r = results_of(daemon.out_lines(), "split").at(0);
  EXPECT_EQ(r["processed"], 2);
  EXPECT_EQ(r["skipped_area_limit"], 0);

  // The raster road writes no pathAreas: two copies of a 30-unit part, one
  // fits a cap of 48.
  fs::remove_all(hot.path() / "queued/split");
  write_flattened(hot, "raster", "<polygon points=\"0,0 6,0 6,5 0,5\"/>");
  send(daemon, "raster", pre_nesting_args(hot, "run-raster", 8, 6, 1.0, "[{\"uuid\": \"raster\", \"quantity\": 2}]"));
  ASSERT_TRUE(daemon.wait_out([&](const auto& lines) { return closed(lines, "raster"); }, 10s)) << daemon.err();
  r = results_of(daemon.out_lines(), "raster").at(0);
  EXPECT_EQ(r["processed"], 1);
  EXPECT_EQ(r["skipped_area_limit"], 1);
  const Json result = Json::parse(read_file(hot.path() / "processing/nesting/runraster/runraster_result.json"));
  EXPECT_EQ(result["successful_polygons"][0]["area_svg_units2"], 30.0);
  EXPECT_EQ(result["arrangement_warnings"][0]["type"], "area_limit_exceeded");
}

// The processor time process `pid` has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt, then utime stime
  for (int i = 0; i < 11; ++i) rest >> field;
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

// A conversion of millions of sampled points ends at once on an interrupt:
// the GEOS simplification no longer holds the request.
void interrupt_long_conversion(int sig) {
  TempDir hot;
  std::string d = "M 100 0";
  for (int i = 1; i < 40000; ++i) {
    const double a = 6.283185307179586 * i / 40000;
    d += " L " + std::to_string(100 + 90 * std::cos(a)) + " " + std::to_string(100 + 90 * std::sin(a));
  }
  hot.write("queued/big/derived/svg/big.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\"><path d=\"" + d + " Z\"/></svg>");
  RunningTool daemon;
  send(daemon, "big", svg_to_polygon_args(hot.path() / "queued/big"));
  ASSERT_TRUE(daemon.wait_err("[daemon] >>> req_id=big", 10s)) << daemon.err();
  // Signalled once the request has spent processor time far beyond reading
  // the file, so inside the long work however loaded the machine is.
  const long start = cpu_ticks(daemon.pid());
  const long busy = start + sysconf(_SC_CLK_TCK) * 3 / 10;
  while (cpu_ticks(daemon.pid()) < busy) {
    ASSERT_FALSE(closed(daemon.out_lines(), "big")) << "the conversion ended before the interrupt";
    std::this_thread::sleep_for(5ms);
  }
  daemon.signal(sig);
  const int status = daemon.wait_exit(10s);
  ASSERT_NE(status, -1) << "still running ten seconds after the interrupt\n" << daemon.err();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(closed(daemon.out_lines(), "big")) << daemon.err();
  EXPECT_TRUE(daemon.err().ends_with("KeyboardInterrupt\n")) << daemon.err();
}

TEST(PolygonStepsHostile, SigintEndsALongConversionAtOnce) { interrupt_long_conversion(SIGINT); }
TEST(PolygonStepsHostile, SigtermEndsALongConversionAtOnce) { interrupt_long_conversion(SIGTERM); }

}  // namespace
}  // namespace quorvane
