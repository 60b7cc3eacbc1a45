/*
 * Runs the folder conversion, the single-file conversion and the registered entry over temporary
 * folders, then checks both the JSON files left on disk and the text sent to standard output. A
 * Captured has to be alive before the call, since the outcome is read back from its one PYMSG
 * line. Sequential runs happen inside the test process, while pool runs start the tool's
 * executable as workers. The golden tests compare whole polygon files and check arc vertices
 * against computed points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/polygon_job.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/registration.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/svg_polygon.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::convert_svg_polygon {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests/mods/convert_svg_polygon/fixtures";
const fs::path kGolden = fs::path(QV_SOURCE_DIR) / "tests/mods/convert_svg_polygon/golden";
const char* const kFixtureNames[] = {"square", "circle_arcs", "hole", "curves", "relative", "arc_flags"};

// Read during static initialization, which follows declaration order within a file, so this must
// stay below kFixtures.
const std::string kSquare = read_file(kFixtures / "square.svg");

struct Captured {
  CaptureStream stream;
  // Declared after `stream` because it is built on it; destruction runs in reverse, so the
  // redirect ends while the stream still exists.
  StdoutRedirect redirect{stream};
  // The payload of the one result line.
  Json result() const {
    // The payload starts 6 characters on, past "PYMSG " with its space, and runs to the end of the
    // line. The second search leaves the space out, so a marker inside the payload fails too.
    // ASSERT macros need a void function, hence EXPECT.
    const std::size_t at = stream.text.find("PYMSG ");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(stream.text.find("PYMSG", at + 1), std::string::npos);
    return Json::parse(stream.text.substr(at + 6, stream.text.find('\n', at) - at - 6));
  }
};

PoolSettings tool_pool(unsigned processors) {
  PoolSettings p;
  p.executable = testing::tool_path();
  // A fixed `processors` keeps the expected worker counts the same on every machine.
  p.processors = processors;
  return p;
}

// Keys come in the object's own order, so comparing two lists checks order as well as names.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

TEST(ProcessFolder, AJobWithoutSvgFilesFailsAndLeavesThePolygonFolder) {
  TempDir dir;
  // Nothing creates the job folder beforehand, so the output folder must be made together with its
  // parents, even though the run then fails.
  const fs::path job = dir.path() / "queued" / "없는작업";
  Captured out;
  EXPECT_FALSE(process_folder("j1", job, 0.5, 50));
  EXPECT_TRUE(fs::is_directory(job / "derived" / "polygon"));
  EXPECT_EQ(out.stream.text, "  ✗ SVG 파일 없음: " + (job / "derived" / "svg").string() +
                                 "\nPYMSG {\"type\": \"polygon_result\", \"job_id\": \"j1\", \"ok\": false, "
                                 "\"queued_dir\": \"" + job.string() + "\", \"error\": \"No SVG files found\"}\n");
}

TEST(EmitResult, TheLineHoldsItsMarkerOnce) {
  Captured out;
  emit_result("PYMSG{}", true, {{"queued_dir", "/hot/PYMSG"}, {"error", Json()}});
  EXPECT_EQ(out.stream.text,
            "PYMSG {\"type\": \"polygon_result\", \"job_id\": \"PYMS\\u0047{}\", \"ok\": true, "
            "\"queued_dir\": \"/hot/PYMS\\u0047\"}\n");
  // Without the flush, a reader on a pipe could be left waiting for buffered text.
  EXPECT_EQ(out.stream.flushes, 1);
}

TEST(ProcessFolder, SequentialRunSkipsFlattenedTwinsAndNamesEachFile) {
  TempDir dir;
  const fs::path job = dir.path() / "job";
  // Of these entries a.svg, x.y.svg and empty.svg count, giving a total of 3. The flattened twin,
  // the text file and the directory named folder.svg are passed over, and empty.svg has no path,
  // so 2 convert.
  dir.write("job/derived/svg/a.svg", kSquare);
  dir.write("job/derived/svg/a_flattened.svg", kSquare);
  dir.write("job/derived/svg/x.y.svg", kSquare);
  dir.write("job/derived/svg/empty.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  dir.write("job/derived/svg/notes.txt", "not an svg");
  fs::create_directories(job / "derived" / "svg" / "folder.svg");
  Captured out;
  EXPECT_TRUE(process_folder("j", job, 0.5, 50, 1));
  const Json r = out.result();
  EXPECT_EQ(keys(r), (std::vector<std::string>{"type", "job_id", "ok", "queued_dir", "polygon_dir", "polygon_files",
                                               "num_converted", "num_total", "tolerance", "num_samples",
                                               "num_workers"}));
  EXPECT_EQ(r["num_total"], 3);
  EXPECT_EQ(r["num_converted"], 2);
  EXPECT_EQ(r["num_workers"], 1);
  EXPECT_EQ(r["polygon_files"].size(), 2u);
  for (const Json& f : r["polygon_files"]) EXPECT_TRUE(fs::exists(f.get<std::string>()));
  // Only the last extension is replaced, so x.y.svg keeps its inner dot.
  EXPECT_TRUE(fs::exists(job / "derived/polygon/x.y.json"));
  EXPECT_FALSE(fs::exists(job / "derived/polygon/a_flattened.json"));
  EXPECT_NE(out.stream.text.find("\n  a.svg:\n    ✓ 성공 - 1개 폴리곤\n"), std::string::npos);
  EXPECT_NE(out.stream.text.find("\n  empty.svg:\n    ✗ 실패 - No polygons found\n"), std::string::npos);
}

TEST(ProcessFolder, EveryFileFailingGivesOkFalseWithoutPolygonFiles) {
  TempDir dir;
  // The first file parses but holds no path element; the second is cut off and is not well-formed
  // XML.
  dir.write("job/derived/svg/a.svg", "<svg><polygon points='0,0 1,0 1,1'/></svg>");
  dir.write("job/derived/svg/b.svg", "<svg><path d='M0 0'");
  Captured out;
  EXPECT_FALSE(process_folder("j", dir.path() / "job", 0.5, 50, 0));
  const Json r = out.result();
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_FALSE(r.contains("polygon_files"));
  EXPECT_EQ(r["num_converted"], 0);
  EXPECT_EQ(r["num_workers"], 0);  // zero runs sequentially and is reported as given
  EXPECT_NE(out.stream.text.find("\n  b.svg:\n    ✗ 실패 - "), std::string::npos);
}

TEST(ProcessFolder, PoolRunKeepsTaskOrderAndReportsADeadWorkerAsAFailedFile) {
  TempDir dir;
  const fs::path job = dir.path() / "job";
  for (const char* name : {"one", "two", "crash", "three"}) {
    dir.write(fs::path("job/derived/svg") / (std::string(name) + ".svg"), kSquare);
  }
  // All four files hold the same valid square, so the one failure comes from the worker dying on
  // the crash file, not from its SVG.
  PoolSettings pool = tool_pool(8);
  pool.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  pool.worker_fn = std::string(kCrashTestWorkerFn);
  Captured out;
  EXPECT_TRUE(process_folder("j", job, 0.5, 50, std::nullopt, pool));
  const Json r = out.result();
  // No count is asked for, so 8 processors are cut down to the 4 files.
  EXPECT_EQ(r["num_workers"], 4);
  EXPECT_EQ(r["num_converted"], 3);
  // Results are expected in svg_sources order, whichever worker finishes first.
  std::vector<std::string> expected;
  for (const fs::path& f : svg_sources(job / "derived" / "svg")) {
    if (f.stem() != "crash") expected.push_back((job / "derived" / "polygon" / (f.stem().string() + ".json")).string());
  }
  EXPECT_EQ(r["polygon_files"].get<std::vector<std::string>>(), expected);
  EXPECT_NE(out.stream.text.find("    ✗ 실패 - worker process was killed by signal 11 (SIGSEGV)\n"), std::string::npos);
  EXPECT_EQ(out.stream.text.find(".svg:"), std::string::npos);  // no name lines in pool mode
}

TEST(ProcessFolder, UndecodableFileNamesReachTheWorkersIntact) {
  TempDir dir;
  // A lone 0xE9 byte is no valid UTF-8, so the name survives only if its raw bytes are kept on the
  // way to the worker and into the output file name.
  const std::string odd = "caf\xe9";  // Latin-1, not UTF-8
  dir.write("job/derived/svg/plain.svg", kSquare);
  dir.write("job/derived/svg/" + odd + ".svg", kSquare);
  Captured out;
  EXPECT_TRUE(process_folder("j", dir.path() / "job", 0.5, 50, std::nullopt, tool_pool(2)));
  EXPECT_EQ(out.result()["num_converted"], 2);
  EXPECT_TRUE(fs::exists(dir.path() / "job/derived/polygon" / (odd + ".json")));
}

TEST(ProcessFolder, WorkerCountIsCappedByTheFiles) {
  TempDir dir;
  dir.write("job/derived/svg/a.svg", kSquare);
  {
    Captured out;
    EXPECT_TRUE(process_folder("j", dir.path() / "job", 0.5, 50, std::nullopt, tool_pool(8)));
    EXPECT_EQ(out.result()["num_workers"], 1);
    // A name line is printed only by a sequential run, so one worker means no pool in spite of 8
    // processors.
    EXPECT_NE(out.stream.text.find("\n  a.svg:\n"), std::string::npos);
  }
  dir.write("job/derived/svg/b.svg", kSquare);
  Captured out;
  // An explicit 16 is capped by the 2 files but not by the single processor.
  EXPECT_TRUE(process_folder("j", dir.path() / "job", 0.5, 50, 16, tool_pool(1)));
  EXPECT_EQ(out.result()["num_workers"], 2);
}

// Golden polygon files: every number within 1e-9, `source` compared by file name.
void expect_same_json(const Json& got, const Json& want, const std::string& where) {
  ASSERT_EQ(got.type() == Json::value_t::number_integer, want.type() == Json::value_t::number_integer) << where;
  // The type in `want` picks the branch, and what is neither float, array nor object must match
  // exactly. `where` grows into a path such as square/polygons/0/2. A failed ASSERT ends only its
  // own call, so the callers go on with the remaining elements.
  if (want.is_number_float()) {
    EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-9) << where;
  } else if (want.is_array()) {
    ASSERT_TRUE(got.is_array()) << where;
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) expect_same_json(got[i], want[i], where + "/" + std::to_string(i));
  } else if (want.is_object()) {
    ASSERT_EQ(keys(got), keys(want)) << where;
    for (const auto& [k, v] : want.items()) expect_same_json(got[k], v, where + "/" + k);
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

TEST(GoldenFiles, FixtureSvgsGiveTheirPolygonFiles) {
  TempDir dir;
  const fs::path job = dir.path() / "job";
  for (const char* name : kFixtureNames) {
    fs::create_directories(job / "derived/svg");
    fs::copy_file(kFixtures / (std::string(name) + ".svg"), job / "derived/svg" / (std::string(name) + ".svg"));
  }
  {
    Captured out;
    ASSERT_TRUE(process_folder("golden", job, 0.5, 50, 1));
  }
  // With the variable set to 1 the golden files are rewritten and nothing is compared, so such a
  // run proves nothing about the output.
  const bool update = std::getenv("QV_UPDATE_GOLDEN") && std::string(std::getenv("QV_UPDATE_GOLDEN")) == "1";
  for (const char* name : kFixtureNames) {
    SCOPED_TRACE(name);
    Json got = Json::parse(read_file(job / "derived/polygon" / (std::string(name) + ".json")));
    // The written source lies in a temporary folder that changes from run to run, so only the file
    // name can be compared.
    got["metadata"]["source"] = std::string(name) + ".svg";
    const fs::path golden = kGolden / (std::string(name) + ".json");
    if (update) {
      fs::create_directories(kGolden);
      std::ofstream(golden, std::ios::binary) << to_json(got, JsonStyle{.ensure_ascii = false, .indent = 2}) << "\n";
      continue;
    }
    expect_same_json(got, Json::parse(read_file(golden)), name);
  }
}

// Every vertex written for an arc is one of its analytic sample points:
// centre + r (cos θ, sin θ) at θ = k · step.
void expect_arc_samples(const Json& ring, double cx, double cy, double r, double step) {
  ASSERT_GE(ring.size(), 3u);
  for (const Json& p : ring) {
    const double x = p[0].get<double>(), y = p[1].get<double>();
    // Finds the nearest sample index from the angle. With centre (30, 30), radius 25 and step
    // π/100, the vertex (30, 55) has the angle π/2 and so k = 50. Angles below zero give a
    // negative k, which cosine and sine handle alike.
    const double k = std::round(std::atan2(y - cy, x - cx) / step);
    EXPECT_NEAR(x, cx + r * std::cos(k * step), 1e-9);
    EXPECT_NEAR(y, cy + r * std::sin(k * step), 1e-9);
  }
}

TEST(GoldenFiles, ArcSamplesLieOnTheAnalyticPoints) {
  TempDir dir;
  const double pi = std::numbers::pi;
  // At 0.5 simplification may drop samples but must not move those it keeps; at 1e-12 it drops
  // none.
  for (double tolerance : {0.5, 1e-12}) {
    SCOPED_TRACE(tolerance);
    Captured out;
    const PolygonData circle = svg_to_polygon("j", kFixtures / "circle_arcs.svg", tolerance, 50);
    save_polygon_json(circle, dir.path() / "circle.json");
    const Json c = Json::parse(read_file(dir.path() / "circle.json"));
    ASSERT_EQ(c["polygons"].size(), 1u);
    // The step is a quarter turn in 50 samples, so a full circle has 4 · 50 = 200 distinct points.
    expect_arc_samples(c["polygons"][0], 30, 30, 25, pi / 2 / 50);
    // Every sample kept, without a repeat at the end.
    if (tolerance < 1e-6) {
      EXPECT_EQ(c["polygons"][0].size(), 200u);
    }

    const PolygonData flags = svg_to_polygon("j", kFixtures / "arc_flags.svg", tolerance, 50);
    save_polygon_json(flags, dir.path() / "flags.json");
    const Json f = Json::parse(read_file(dir.path() / "flags.json"));
    ASSERT_EQ(f["polygons"].size(), 2u);
    expect_arc_samples(f["polygons"][0], 20, 20, 10, pi / 50);
  }
}

TEST(ProcessFolderEntry, BindsTheHandlersCallAndAnswersOk) {
  ModuleRegistry registry;
  register_convert_svg_polygon(registry);
  const EntryFn& entry = registry.entry("quorvane_tool.mods.convert_svg_polygon", "process_folder");
  TempDir dir;
  dir.write("job/derived/svg/a.svg", kSquare);
  const std::string job = (dir.path() / "job").string();
  Captured out;
  EXPECT_EQ(entry(Call{Json::array({"j", job, 0.5, 5}), Json::object()}), Json(true));
  // A missing folder is answered with false rather than an exception, and a parameter can also be
  // bound by keyword.
  EXPECT_EQ(entry(Call{Json::array({"j", (dir.path() / "none").string()}), Json{{"num_workers", 1}}}), Json(false));
  // Calls that do not fit the signature throw: here the folder is missing, below the keyword is
  // unknown.
  EXPECT_THROW(entry(Call{Json::array({"j"}), Json::object()}), TypeError);
  EXPECT_THROW(entry(Call{Json::array({"j", job}), Json{{"workers", 2}}}), TypeError);
}

TEST(ConvertSingleSvg, WritesBesideTheSvgAndReportsIt) {
  TempDir dir;
  const fs::path svg = dir.write("단일.svg", kSquare);
  Captured out;
  EXPECT_TRUE(convert_single_svg(svg));
  EXPECT_TRUE(fs::exists(dir.path() / "단일_polygon.json"));
  EXPECT_EQ(out.result()["output"], (dir.path() / "단일_polygon.json").string());
  // This redirect nests inside the one held by `out`, whose result has already been read; the
  // inner one ends first.
  Captured missing;
  EXPECT_FALSE(convert_single_svg(dir.path() / "none.svg"));
  EXPECT_EQ(missing.result()["error"], "SVG 파일 없음: " + (dir.path() / "none.svg").string());
}

}  // namespace
}  // namespace quorvane::convert_svg_polygon
