/*
 * Builds a temporary hot folder with two jobs and checks how resolve_part_source turns a part's
 * source text into a PDF path, a job id and a found flag. The resolved values then go to
 * load_cutline_bbox_pt, which shows that copies and path-like sources reach the right job's data.
 */
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

namespace fs = std::filesystem;

const std::string kA = "0123456789abcdef0123456789abcdef";
// Gets no folder under queued; the CopyOrigins entry is what leads from it to kA's files.
const std::string kCopy = "fedcba9876543210fedcba9876543210";

TEST(PartSource, IdsCopiesAndPathsReachTheirJobsFiles) {
  testing::TempDir tmp;
  const fs::path hot = fs::weakly_canonical(tmp.path()) / "hot_folder";
  ASSERT_TRUE(testing::make_nest_jobs(hot, {{kA}, {"job_b", 300, 200, 40, 50, 120, 60}}));
  // This file exists, so found is false for it because it lies outside the hot folder.
  testing::write_pdf(tmp.path() / "outside" / "original.pdf");
  nesting::CopyOrigins copies;
  copies.add(kCopy, kA);

  struct Case {
    std::string src;
    std::string id;
    fs::path pdf;
    std::string job;
    bool found;
  };
  const fs::path pdf_a = hot / "queued" / kA / "original.pdf";
  const fs::path pdf_b = hot / "queued" / "job_b" / "original.pdf";
  // A copy keeps its own id while pdf and job come from its origin. Blanks and the _part2 suffix
  // are cut from an id, but path sources stay as given. An unknown id still yields the path it
  // would have.
  const Case cases[] = {
      {kA, kA, pdf_a, kA, true},
      {" " + kA + "_part2 ", kA, pdf_a, kA, true},
      {kCopy + "_1", kCopy, pdf_a, kA, true},  // a copy made by pre-nesting
      {"queued/job_b/original.pdf", "queued/job_b/original.pdf", pdf_b, "job_b", true},
      {pdf_b.string(), pdf_b.string(), pdf_b, "job_b", true},  // absolute, with underscores
      {"x/hotfolder/queued/job_b", "x/hotfolder/queued/job_b", pdf_b, "job_b", true},
      {"0000000000000000ffff", "0000000000000000ffff",
       hot / "queued" / "0000000000000000ffff" / "original.pdf", "0000000000000000ffff", false},
      {"../outside/original.pdf", "../outside/original.pdf",
       tmp.path() / "outside" / "original.pdf", "outside", false},
      {(tmp.path() / "outside" / "original.pdf").string(),
       (tmp.path() / "outside" / "original.pdf").string(), tmp.path() / "outside" / "original.pdf",
       "outside", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    const PartSource s = resolve_part_source(c.src, hot, copies);
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(fs::weakly_canonical(s.pdf), fs::weakly_canonical(c.pdf));
    EXPECT_EQ(s.job_id, c.job);
    EXPECT_EQ(s.found, c.found);
  }

  // The lookups find the job files by the resolved job id.
  const PartSource b = resolve_part_source("queued/job_b/original.pdf", hot, copies);
  // The job's box is given from the top, the result from the bottom: y runs from 200 - 50 - 60 =
  // 90 to 200 - 50 = 150, and x from 40 to 40 + 120 = 160.
  EXPECT_EQ(load_cutline_bbox_pt(b.pdf, b.job_id), (CutlineMeta{{40, 90, 160, 150}, 300, 200}));
  const PartSource copy = resolve_part_source(kCopy, hot, copies);
  EXPECT_EQ(load_cutline_bbox_pt(copy.pdf, copy.job_id), (CutlineMeta{{10, 20, 110, 70}, 200, 100}));
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
