// The run over a nesting run folder made from the real job outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::calculate_offset_pos {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PlacedPart;
using testing::read_file;
using testing::TempDir;

const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kRun = "run1";

// What one run gives: its answer and the lines it printed.
struct Outcome {
  // 0 when the run went through, even if parts were skipped; null when the nested result could not
  // be read; 1 when offset.json could not be written.
  Json result;
  std::vector<std::string> lines;
};

// The answer is stored from inside the capture. An exception from process_offset passes through to
// the caller, which the run id test depends on.
Outcome run(const fs::path& hot, const std::string& id = kRun) {
  Outcome o;
  o.lines = testing::stdout_lines([&] { o.result = process_offset(hot.string(), id); });
  return o;
}

class ProcessOffset : public ::testing::Test {
 protected:
  void SetUp() override {
    // job_b has a 300 x 200 page with a 120 x 60 cut box at (40, 50), counted from the bottom.
    // Counted from the top, as the outline is, its y range is 200 - 110 = 90 to 200 - 50 = 150.
    ASSERT_TRUE(testing::make_nest_jobs(hot(), {{kA}, {"job_b", 300, 200, 40, 50, 120, 60}}));
  }
  // A folder below the temporary one, so that an id starting with "../" lands on files this test
  // owns and removes.
  fs::path hot() const { return tmp_.path() / "hot"; }
  fs::path run_dir() const { return hot() / "processing" / "nesting" / kRun; }
  fs::path offset_json() const { return run_dir() / "offset.json"; }
  // `id` is what the run looks up, while `job` only supplies the outline drawn in the nested
  // result. The two can differ, which lets an id point at a missing or foreign job.
  PlacedPart part(const std::string& id, const std::string& job,
                  const std::string& transform) const {
    return {id, testing::flattened_points(hot(), job), transform};
  }
  TempDir tmp_;
};

TEST_F(ProcessOffset, OneBadPartLosesOnlyItself) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  ASSERT_TRUE(testing::make_nest_jobs(elsewhere, {{"job_c"}}));
  // A real flattened SVG beside the hot folder, reached by "../".
  const fs::path outside = tmp_.path() / "outside" / "derived" / "svg" / "outside_flattened.svg";
  fs::create_directories(outside.parent_path());
  fs::copy_file(testing::flattened_svg(hot(), kA), outside);
  // jobd's flattened SVG has a polygon without usable points.
  const fs::path d = hot() / "queued" / "jobd" / "derived" / "svg" / "jobd_flattened.svg";
  fs::create_directories(d.parent_path());
  std::ofstream(d)
      << "<svg><metadata><pdf width=\"10\" height=\"10\"/></metadata><polygon points=\"5\"/></svg>";
  // Six parts, of which two can be resolved. An id may be a job name with a suffix, so kA + "_1"
  // reads kA's files and "missing_1" looks for job "missing", or a path to the job's original.pdf
  // below the hot folder.
  testing::write_nesting_run(
      hot(), kRun,
      testing::nested_result_svg(
          {part(kA + "_1", kA, "translate(10 10) rotate(90)"), part("jobd", kA, "rotate(90)"),
           part("../outside/original.pdf", kA, "rotate(90)"),
           part((elsewhere / "queued/job_c/original.pdf").string(), kA, "rotate(90)"),
           part("missing_1", kA, "rotate(180)"),
           part("queued/job_b/original.pdf", "job_b", "rotate(-90)")}));
  // Four parts are lost and the answer is still 0: a skipped part is a warning, not a failed run.
  const Outcome o = run(hot());
  EXPECT_EQ(o.result, 0);
  EXPECT_THAT(o.lines, Contains(HasSubstr("[Warning] Skipping jobd: the outline has no vertex (")));
  EXPECT_THAT(o.lines,
              Contains("[Warning] Flattened SVG not found: " +
                       (hot() / "queued/missing/derived/svg/missing_flattened.svg").string()));
  // Ids that lead out of the hot folder are not found, even where files exist.
  EXPECT_THAT(o.lines, Contains("[Warning] Flattened SVG not found: " +
                                (fs::weakly_canonical(elsewhere) /
                                 "queued/job_c/derived/svg/job_c_flattened.svg")
                                    .string()));
  EXPECT_THAT(o.lines, Contains("[Warning] Flattened SVG not found: " +
                                fs::weakly_canonical(outside).string()));
  const Json records = Json::parse(read_file(offset_json()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["polygon_id"], kA + "_1");
  // Compared exactly, so the number in the file has to read back as just 29.9, without the tail
  // that floating point subtraction can leave.
  EXPECT_EQ(records[0]["x"], 29.9);
  EXPECT_EQ(records[0]["y"], 9.9);
  // job_b: page 300 x 200, cut line (40, 90)-(160, 150) grown by 0.1: at -90
  // degrees (min y, page width - max x).
  EXPECT_EQ(records[1]["polygon_id"], "queued/job_b/original.pdf");
  EXPECT_EQ(records[1]["x"], 89.9);
  EXPECT_EQ(records[1]["y"], 139.9);
}

TEST_F(ProcessOffset, CopiesReadTheirOriginJobsFiles) {
  // Pre-nesting makes two copies of job A under random ids (quantity_info.json).
  const std::map<std::string, std::string> copies =
      testing::run_pre_nesting(hot(), kRun, {{kA, 2}});
  ASSERT_EQ(copies.size(), 2u);
  std::vector<PlacedPart> parts;
  // The suffix has to be dropped before the copy's id can be matched with job A.
  for (const auto& [id, points] : copies) parts.push_back({id + "_part2", points, "rotate(90)"});
  testing::write_nesting_run(hot(), kRun, testing::nested_result_svg(parts));
  const Outcome o = run(hot());
  EXPECT_EQ(o.result, 0);
  const Json records = Json::parse(read_file(offset_json()));
  ASSERT_EQ(records.size(), 2u);
  // Both copies have job A's outline and the same turn, so both get the offset that job A itself
  // has at 90 degrees. The id up to its first "_" must be one that pre-nesting made.
  for (const Json& r : records) {
    const std::string id = r["polygon_id"];
    EXPECT_EQ(copies.count(id.substr(0, id.find('_'))), 1u) << id;
    EXPECT_EQ(r["x"], 29.9);
    EXPECT_EQ(r["y"], 9.9);
  }

  // An unreadable copies file is reported; the run goes on without it.
  std::ofstream(run_dir() / "quantity_info.json") << "[{";
  const Outcome bad = run(hot());
  EXPECT_EQ(bad.result, 0);
  EXPECT_THAT(bad.lines, Contains(HasSubstr("[Warning] Reading quantity_info.json: ")));
  EXPECT_EQ(read_file(offset_json()), "[]");
}

TEST_F(ProcessOffset, NoItemsRemovesAStaleFileAMissingResultKeepsIt) {
  fs::create_directories(run_dir());
  // Any well-formed content will do: the test asks only whether the file is still there after each
  // run.
  std::ofstream(offset_json())
      << "[{\"polygon_id\": \"old\", \"rotate\": 90.0, \"x\": 1.0, \"y\": 2.0}]";
  Outcome o = run(hot());
  EXPECT_EQ(o.result, nullptr);
  EXPECT_THAT(o.lines, ElementsAre("--- Processing Nesting UUID: run1 ---",
                                   "Input: " + (run_dir() / "nested_result.svg").string(),
                                   "[Error] Nested result file not found: " +
                                       (run_dir() / "nested_result.svg").string(),
                                   "No items to process or file not found."));
  EXPECT_TRUE(fs::exists(offset_json()));

  // Malformed input is treated like a missing file: nothing is known about the new placement, so
  // the answer is null and the old offsets stay.
  testing::write_nesting_run(hot(), kRun, "<svg><g>");
  EXPECT_EQ(run(hot()).result, nullptr);
  EXPECT_TRUE(fs::exists(offset_json()));

  // A result that holds no part placed by transforms (only pre-transformed
  // outlines): the old offsets must not be applied to it.
  testing::write_nesting_run(hot(), kRun,
                             "<svg xmlns=\"http://www.w3.org/2000/svg\"><polygon data-uuid=\"" + kA +
                                 "\" id=\"" + kA + "\" data-rotation=\"0\" points=\"0,0 1,0 1,1\"/></svg>");
  // This file was read and has no items, which is an answer of 0 and not null, and the old offsets
  // go.
  o = run(hot());
  EXPECT_EQ(o.result, 0);
  EXPECT_FALSE(fs::exists(offset_json()));
  EXPECT_THAT(o.lines, Contains("Removed stale offset.json: " + offset_json().string()));
  EXPECT_EQ(run(hot()).result, 0);  // and again, with nothing to remove
}

TEST_F(ProcessOffset, AFailedWriteAnswersOneAndKeepsTheOldFile) {
  testing::write_nesting_run(hot(), kRun, testing::nested_result_svg({part(kA, kA, "rotate(90)")}));
  // A folder in the file's place cannot be replaced by the rename.
  fs::create_directories(offset_json() / "keep");
  const Outcome o = run(hot());
  EXPECT_EQ(o.result, 1);
  ASSERT_FALSE(o.lines.empty());
  EXPECT_THAT(o.lines.back(), HasSubstr("[Error] Saving JSON: "));
  EXPECT_TRUE(fs::is_directory(offset_json() / "keep"));
  // The listing may hold only these two names, so a temporary file left behind by the failed save
  // would be caught. The iterator does not go into subfolders, so "keep" does not appear.
  for (const auto& e : fs::directory_iterator(run_dir())) {
    EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("nested_result.svg", "offset.json"));
  }
}

// The id becomes one folder name below processing/nesting. A separator or ".." would make the run
// read and write somewhere else, so it is refused by an exception before any work.
TEST_F(ProcessOffset, TheRunIdIsOneName) {
  for (const char* id : {"..", "../x", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(run(hot(), id), ValueError);
  }
}

}  // namespace
}  // namespace quorvane::calculate_offset_pos
