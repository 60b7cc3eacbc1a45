#pragma once
// Nesting run folders for the tests of the nesting-result readers, made from
// the real outputs of the earlier steps: each job's PDF (with a cut-line
// layer) goes through the PDF-to-SVG job runner and the curve flattening
// runner, so its derived/svg/<job>.svg and <job>_flattened.svg are what
// those steps write; pre-nesting writes the run folder's nesting input and
// quantity_info.json. Only the host's nesting result, which no step of ours
// writes, is composed here, from those polygons.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::testing {

// A job whose page has a cut-line box `cut` (x, y, w, h in user space) on a
// MediaBox [0 0 page_w page_h].
struct NestJob {
  std::string id;
  double page_w = 200;
  double page_h = 100;
  double cut_x = 10, cut_y = 30, cut_w = 100, cut_h = 50;
};

inline LayeredPage nest_job_page(const NestJob& j) {
  auto n = [](double v) { return format_float(v); };
  LayeredPage page;
  page.media_box = "[0 0 " + n(j.page_w) + " " + n(j.page_h) + "]";
  page.content = "q 1 0 0 rg 0 0 " + n(j.page_w) + " " + n(j.page_h) +
                 " re f Q\n/OC /MC0 BDC\n0 0 0 RG\n" + n(j.cut_x) + " " + n(j.cut_y) + " " +
                 n(j.cut_w) + " " + n(j.cut_h) + " re S\nEMC\n";
  return page;
}

// Writes and converts the jobs under `hot` (SVG scale `ratio` units per
// point), as the PDF-to-SVG and flattening steps do: one page each, its cut
// line on the layer "칼선". Their output lines are swallowed. Returns false
// when a step failed.
inline bool make_page_jobs(const std::filesystem::path& hot,
                           const std::vector<std::pair<std::string, LayeredPage>>& jobs,
                           double ratio = 0.1) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  for (const auto& [id, page] : jobs) {
    write_job(hot, id, {page});
    convert_pdf_svg::FolderParams p;
    p.job_id = id;
    p.queued_dir = hot / "queued" / id;
    p.ratio = ratio;
    if (!convert_pdf_svg::process_folder(p)) return false;
  }
  convert_pdf_svg_flatten::FlattenRunParams flatten;
  flatten.hotfolder = hot.string();
  return convert_pdf_svg_flatten::start_flatten_svg_paths(flatten).failed == 0;
}

inline bool make_nest_jobs(const std::filesystem::path& hot, const std::vector<NestJob>& jobs,
                           double ratio = 0.1) {
  std::vector<std::pair<std::string, LayeredPage>> pages;
  for (const NestJob& j : jobs) pages.emplace_back(j.id, nest_job_page(j));
  return make_page_jobs(hot, pages, ratio);
}

// The flattened SVG of a job.
inline std::filesystem::path flattened_svg(const std::filesystem::path& hot,
                                           const std::string& job) {
  return hot / "queued" / job / "derived" / "svg" / (job + "_flattened.svg");
}

// The points text of the first polygon of a job's flattened SVG.
inline std::string flattened_points(const std::filesystem::path& hot, const std::string& job) {
  static const Regex re(R"re(<polygon\b[^>]*\bpoints="([^"]+)")re");
  const std::string text = read_file(flattened_svg(hot, job));
  auto m = re.search(text);
  return m ? std::string(m->groups[1]) : std::string();
}

// One placed part of the host's nesting result: a group translated and
// rotated around a polygon (its points in the part's own frame).
struct PlacedPart {
  std::string polygon_id;
  std::string points;
  std::string transform;  // the group's transform attribute
};

// nested_result.svg as the host writes it: one group per part inside a sheet
// group, in the SVG namespace.
inline std::string nested_result_svg(const std::vector<PlacedPart>& parts, double w = 600,
                                     double h = 400) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "viewBox=\"0 0 " +
      format_float(w) + " " + format_float(h) + "\">\n  <g id=\"sheet\">\n";
  for (const PlacedPart& p : parts) {
    out += "    <g transform=\"" + p.transform + "\"><polygon id=\"" + p.polygon_id +
           "\" points=\"" + p.points + "\" fill=\"none\" stroke=\"red\"/></g>\n";
  }
  return out + "  </g>\n</svg>\n";
}

// Pre-nesting over the hot folder's jobs (run id `run_id`, a plain name;
// `quantities` job id to count, empty: every job once), as the
// pre_nesting_svg step runs it. Returns the polygons of its nesting input,
// id (a job id, or a copy's random id) to points text.
inline std::map<std::string, std::string> run_pre_nesting(
    const std::filesystem::path& hot, const std::string& run_id,
    const std::map<std::string, int>& quantities = {}) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  Json q = Json::array();
  for (const auto& [job, n] : quantities) q.push_back({{"uuid", job}, {"quantity", n}});
  pre_nesting_svg::RunParams p;
  p.get_uuid = run_id;
  p.hotfolder_path = hot.string();
  p.svg_width = 4000;
  p.svg_height = 4000;
  p.item_quantity = quantities.empty() ? "" : q.dump();
  pre_nesting_svg::svg_polygon_nesting(p);
  std::map<std::string, std::string> polygons;
  const std::filesystem::path input = hot / "processing" / "nesting" / run_id / (run_id + ".svg");
  for_each_descendant(read_xml_file(input), [&](const XmlNode& n) {
    if (n.is_svg("polygon")) polygons[n.attr_or("id")] = n.attr_or("points");
  });
  return polygons;
}

// Writes the host's nested_result.svg into the run folder
// processing/nesting/<id> (made when missing) and returns the folder.
inline std::filesystem::path write_nesting_run(const std::filesystem::path& hot,
                                               const std::string& run_id,
                                               const std::string& nested_svg) {
  const std::filesystem::path run = hot / "processing" / "nesting" / run_id;
  std::filesystem::create_directories(run);
  std::ofstream(run / "nested_result.svg", std::ios::binary) << nested_svg;
  return run;
}

// The sheet request of a run under `hot`, with a `finalize` object when given.
inline Json sheet_args(const std::filesystem::path& hot, const std::string& run, const Json& finalize = nullptr) {
  Json a = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", run},
            {"ratio", 0.1}, {"padding", 5}, {"mark_margin", 2.0}};
  if (!finalize.is_null()) a["finalize"] = finalize;
  return a;
}

}  // namespace quorvane::testing
