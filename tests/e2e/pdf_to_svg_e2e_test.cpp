// pdf_to_svg through the daemon, as the host drives it: a temporary hot folder
// of queued PDF jobs, one request line, result lines and SVG files.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/svg/cutline_meta.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::LayeredPage;
using testing::run_tool;
using testing::TempDir;
using testing::write_job;

const std::string kClosed = "0123456789abcdef0123456789abcd01";
const std::string kOpen = "0123456789abcdef0123456789abcd02";
const std::string kNoLayer = "0123456789abcdef0123456789abcd03";
const std::string kDamaged = "0123456789abcdef0123456789abcd04";
const std::string kMultipage = "0123456789abcdef0123456789abcd05";

std::string request(const std::string& id, const fs::path& hot) {
  Json args = Json::object();
  args["type"] = "pdf_to_svg";
  args["hotfolder_dir"] = hot.string();
  args["ratio"] = 0.5;
  args["layer"] = "칼선";
  args["fallback_image_area"] = true;
  Json req = Json::object();
  req["req_id"] = id;
  req["cmd"] = "convert";
  req["args"] = args;
  return to_json(req, JsonStyle{.ensure_ascii = false}) + "\n";
}

// Result lines by job id ("complete" included), and the closing line.
struct Lines {
  std::map<std::string, Json> results;
  std::map<std::string, std::string> raw;
  int result_count = 0;
  Json closing;
};

Lines parse(const testing::ToolRun& run) {
  Lines out;
  for (const std::string& line : run.out_lines()) {
    const std::size_t at = line.find("PYMSG");
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, 0u) << line;
    Json obj = Json::parse(line.substr(line[5] == ' ' ? 6 : 5));
    if (obj.contains("_done")) {
      out.closing = obj;
    } else if (obj.value("type", "") == "result") {
      ++out.result_count;
      out.results[obj["job_id"].get<std::string>()] = obj;
      out.raw[obj["job_id"].get<std::string>()] = line;
    }
  }
  return out;
}

fs::path final_svg(const fs::path& hot, const std::string& id) {
  return hot / "queued" / id / "derived" / "svg" / (id + ".svg");
}

TEST(PdfToSvgDaemon, HotFolderOfJobs) {
  TempDir hot;
  write_job(hot.path(), kClosed, {testing::closed_cutline_page()});
  write_job(hot.path(), kOpen, {testing::open_cutline_page()});
  write_job(hot.path(), kNoLayer, {testing::artwork_only_page()});
  testing::write_damaged_pdf(hot.path() / "queued" / kDamaged / "original.pdf");
  write_job(hot.path(), kMultipage, {testing::closed_cutline_page(), testing::open_cutline_page()});

  const auto run = run_tool({"daemon"}, request("r1", hot.path()));
  ASSERT_EQ(run.status, 0) << run.err;
  Lines lines = parse(run);
  EXPECT_EQ(lines.result_count, 6) << run.out;  // five jobs and the completion line

  // Job lines come from the worker processes: one blank after the marker, no req_id.
  const Json& closed = lines.results[kClosed];
  EXPECT_EQ(lines.raw[kClosed],
            "PYMSG {\"type\": \"result\", \"job_id\": \"" + kClosed + "\", \"ok\": true, \"queued_dir\": \"" +
                (hot.path() / "queued" / kClosed).string() + "\", \"svg\": \"" +
                (hot.path() / "queued" / kClosed / "derived" / "svg").string() +
                "\", \"mode\": \"cutline\", \"layer\": \"칼선\", \"multipage\": false, \"cutline_source\": \"layer\"}");
  EXPECT_FALSE(closed.contains("req_id"));
  EXPECT_EQ(lines.results[kOpen]["error"], "ERR_NO_CLOSED_CURVE");
  EXPECT_FALSE(lines.results[kDamaged]["ok"].get<bool>());
  EXPECT_TRUE(lines.results[kMultipage]["ok"].get<bool>());
  // No layer at all: the cut line comes from the page's visible area.
  const Json& no_layer = lines.results[kNoLayer];
  EXPECT_EQ(no_layer["ok"], true) << lines.raw[kNoLayer];
  EXPECT_EQ(no_layer["cutline_source"], "image_area");
  EXPECT_TRUE(fs::exists(final_svg(hot.path(), kNoLayer)));

  // The completion line passes the daemon's wrapper, which adds req_id.
  EXPECT_EQ(lines.raw["complete"], "PYMSG{\"type\": \"result\", \"job_id\": \"complete\", \"ok\": true, \"req_id\": \"r1\"}");
  EXPECT_EQ(lines.closing, (Json{{"req_id", "r1"}, {"_done", true}, {"exit_code", 0}}));

  for (const std::string& id : {kClosed, kMultipage}) {
    const std::string svg = testing::read_file(final_svg(hot.path(), id));
    EXPECT_THAT(svg, HasSubstr("<metadata>")) << id;
    EXPECT_FALSE(fs::exists(hot.path() / "queued" / id / "derived" / "svg" / (id + "_page_0.svg")));
  }
  EXPECT_FALSE(fs::exists(final_svg(hot.path(), kOpen)));
  EXPECT_FALSE(fs::exists(final_svg(hot.path(), kDamaged)));
  EXPECT_THAT(run.out, HasSubstr("\n병렬 처리 시작...\n"));
  EXPECT_THAT(run.out, HasSubstr("\nTotal: 5개\n"));

  // A rerun skips the converted jobs and tries the others again.
  const std::size_t done = 3;
  const auto again = run_tool({"daemon"}, request("r2", hot.path()));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out_lines(), Contains("  skip: 이미 변환된 폴더 " + std::to_string(done) + "개 (SVG 존재)"));
  Lines second = parse(again);
  EXPECT_EQ(second.result_count, static_cast<int>(5 - done) + 1);
  EXPECT_FALSE(second.results.count(kClosed));
  // Nothing succeeded: the completion line and the exit code say so.
  EXPECT_EQ(second.results["complete"]["ok"], false);
  EXPECT_EQ(second.results["complete"]["error"], "ERR_ALL_JOBS_FAILED");
  EXPECT_EQ(second.closing["exit_code"], 1);
}

TEST(PdfToSvgDaemon, MissingQueueFailsTheStep) {
  TempDir hot;
  const auto run = run_tool({"daemon"}, request("r1", hot.path() / "nowhere"));
  ASSERT_EQ(run.status, 0) << run.err;
  Lines lines = parse(run);
  EXPECT_EQ(lines.results["complete"]["ok"], false);
  EXPECT_EQ(lines.closing["exit_code"], 1);
  EXPECT_THAT(run.out, HasSubstr("✗ 오류: queued 디렉토리를 찾을 수 없습니다: "));
}

// A triangle is the simplest closed cut line: drawn with three vertices it
// converts as it does with a fourth, collinear one, and the SVG's path holds
// its corners in the page frame.
TEST(PdfToSvgDaemon, ATriangularCutLineConverts) {
  TempDir hot;
  const std::string kTriangle = "0123456789abcdef0123456789abcd58";
  const std::string kFourth = "0123456789abcdef0123456789abcd59";
  auto page = [](const std::string& cut) {
    LayeredPage p;
    p.media_box = "[0 0 200 200]";
    p.content = "q 0 0 1 rg 80 80 20 20 re f Q\n/OC /MC0 BDC\n0 0 0 RG\n" + cut + "\nEMC\n";
    return p;
  };
  write_job(hot.path(), kTriangle, {page("45 55 m 155 60 l 90 170 l h S")});
  write_job(hot.path(), kFourth, {page("45 55 m 100 57.5 l 155 60 l 90 170 l h S")});
  const auto run = run_tool({"daemon"}, request("t", hot.path()));
  ASSERT_EQ(run.status, 0) << run.err;
  Lines lines = parse(run);
  for (const std::string& id : {kTriangle, kFourth}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(lines.results[id]["ok"], true) << lines.raw[id];
    EXPECT_EQ(lines.results[id].value("cutline_source", ""), "layer") << lines.raw[id];
    ASSERT_TRUE(fs::exists(final_svg(hot.path(), id)));
    const std::string svg = testing::read_file(final_svg(hot.path(), id));
    const std::optional<svg::SvgUnitTransform> unit = svg::find_unit_transform(svg);
    ASSERT_TRUE(unit);
    const std::size_t d = svg.find(" d=\"");
    ASSERT_NE(d, std::string::npos) << svg;
    const std::vector<double> n = scan_numbers(svg.substr(d + 4, svg.find('"', d + 4) - d - 4));
    // Every corner of the triangle (page frame: y down from the top) is a vertex.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{45, 145}, {155, 140}, {90, 30}}) {
      bool found = false;
      for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
        found = found || (std::abs(unit->x_pt(n[i]) - x) < 0.01 && std::abs(unit->y_pt(n[i + 1]) - y) < 0.01);
      }
      EXPECT_TRUE(found) << x << "," << y << " in " << svg;
    }
  }
  EXPECT_EQ(lines.closing["exit_code"], 0);
}

// The parent of process `pid`, 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // pid (comm) state ppid …; the name may hold spaces and parentheses.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The process ids that hold `file` open.
std::vector<pid_t> holders_of(const fs::path& file) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == file) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return out;
}

TEST(PdfToSvgDaemon, KilledWorkerIsThatJobsFailure) {
  TempDir hot;
  // A page of many small boxes keeps its worker busy long enough to be killed.
  std::string busy = "/OC /MC0 BDC\n";
  for (int i = 0; i < 200000; ++i) busy += std::to_string(i % 180) + " " + std::to_string(i % 90) + " 5 5 re S\n";
  busy += "EMC\n";
  const fs::path slow = fs::canonical(hot.path()) / "queued" / kOpen / "original.pdf";
  testing::write_layered_pdf(slow, {LayeredPage{busy}});
  write_job(hot.path(), kClosed, {testing::closed_cutline_page()});

  std::atomic<bool> stop{false};
  std::atomic<int> killed{0};
  std::thread killer([&] {
    while (!stop && !killed) {
      // Only a worker: a process the daemon started, never the daemon (this
      // process's child) nor this process.
      for (pid_t pid : holders_of(slow)) {
        const pid_t parent = parent_of(pid);
        if (pid != ::getpid() && parent != 0 && parent != ::getpid() && ::kill(pid, SIGKILL) == 0) ++killed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto run = run_tool({"daemon"}, request("r1", hot.path()));
  stop = true;
  killer.join();
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(killed, 1) << "the busy worker was not caught";

  Lines lines = parse(run);
  const Json& dead = lines.results[kOpen];
  EXPECT_EQ(dead["ok"], false);
  EXPECT_THAT(dead.value("error", ""), HasSubstr("killed by signal 9"));
  EXPECT_EQ(dead["req_id"], "r1");  // written by the request's own process
  EXPECT_EQ(lines.results[kClosed]["ok"], true);
  EXPECT_THAT(run.out, HasSubstr("] ✗ 예외 발생: " + kOpen + " - worker process was killed by signal 9"));
  EXPECT_EQ(lines.closing["exit_code"], 0);  // one job still succeeded
}

}  // namespace
}  // namespace quorvane
