#pragma once
// Nested sheets as the pre-cut road makes them: a job's PDF goes through the
// PDF-to-SVG and flattening steps (or the cut-line road made it and its
// flattened SVG), the host's nesting result places the jobs' polygons, and
// calculate_offset_pos and creating_nest_pdf run in the built daemon.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {

// The SVG and flattened SVG of the job whose queued/<job>/original.pdf is
// written, as the PDF job road makes them (cut layer "칼선", 10 points per
// SVG unit).
inline void derive_job_svgs(const std::filesystem::path& hot, const std::string& job) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  convert_pdf_svg::FolderParams p;
  p.job_id = job;
  p.queued_dir = hot / "queued" / job;
  p.ratio = 0.1;
  ASSERT_TRUE(convert_pdf_svg::process_folder(p));
  convert_pdf_svg_flatten::FlattenRunParams flatten;
  flatten.hotfolder = hot.string();
  ASSERT_EQ(convert_pdf_svg_flatten::start_flatten_svg_paths(flatten).failed, 0);
}

// queued/<job>/original.pdf with `page`, and its SVG and flattened SVG.
inline void make_pdf_job(const std::filesystem::path& hot, const std::string& job, const LayeredPage& page) {
  write_job(hot, job, {page});
  derive_job_svgs(hot, job);
}

// One placement of the host's result: a job's polygon translated by (x, y)
// SVG units.
struct SheetSpot {
  std::string job;
  double x = 0, y = 0;
};

// processing/nesting/<run_id>/nested.pdf composed by the daemon from the
// jobs' flattened polygons at `spots` on a `w` × `h` unit sheet.
inline std::filesystem::path compose_nested_sheet(const std::filesystem::path& hot, const std::string& run_id,
                                                  const std::vector<SheetSpot>& spots, double w, double h) {
  std::vector<PlacedPart> parts;
  std::map<std::string, int> copies;
  for (const SheetSpot& s : spots) {
    // Every copy of a job has an id of its own, as pre-nesting gives them.
    const int n = ++copies[s.job];
    parts.push_back({n == 1 ? s.job : s.job + "_" + std::to_string(n), flattened_points(hot, s.job),
                     "translate(" + format_float(s.x) + "," + format_float(s.y) + ")"});
  }
  const std::filesystem::path run = write_nesting_run(hot, run_id, nested_result_svg(parts, w, h));
  std::string input = convert_request(
      "o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", run_id}});
  input += convert_request("n", {{"type", "creating_nest_pdf"},
                                 {"hotfolder", hot.string()},
                                 {"process_id", run_id},
                                 {"ratio", 0.1},
                                 {"padding", 5},
                                 {"mark_margin", 2.0}});
  ToolRun composed = run_tool({"daemon"}, input);
  int code = -1;
  for (const std::string& l : composed.out_lines()) {
    if (l.starts_with("PYMSG{") && l.find("\"_done\": true") != std::string::npos &&
        l.find("\"req_id\": \"n\"") != std::string::npos)
      code = Json::parse(l.substr(5)).value("exit_code", -1);
  }
  EXPECT_EQ(code, 0) << composed.out << composed.err;
  EXPECT_TRUE(std::filesystem::exists(run / "nested.pdf")) << composed.err;
  return run / "nested.pdf";
}

}  // namespace quorvane::testing
