/*
 * Turns one PDF page into one cut-line SVG file and carries the tasks and results of that work as
 * JSON arrays. A task array is decoded, then process_single_page runs convert_page and turns its
 * exceptions into failed results. convert_page looks for paths in a fixed order (the asked layer,
 * layers with known cut names, cut spot colours, the rendered image area), reduces them by the
 * merge mode and writes the SVG last. The writer and reader of each array agree only by position,
 * so both must change together.
 */
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert_image_area.hpp"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_choice.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_svg.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;

namespace {

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// A number as the messages show it: integers in decimal, floats in their
// shortest form with a point.
std::string number_text(double v) { return format_float(v); }

std::string size_text(double w, double h) {
  // An unreadable page reports integer zeros.
  if (w == 0.0 && h == 0.0) return "0x0";
  return number_text(w) + "x" + number_text(h);
}

// Only the page and the error are set, so ok stays false, svg_path stays empty and info stays
// null.
PageResult refused(int page_idx, std::string code) {
  PageResult r;
  r.page_idx = page_idx;
  r.error = std::move(code);
  return r;
}

// symlink_status does not follow links, so a dangling link still counts as something there. A
// failed lookup counts as nothing there, and the page is then converted.
bool something_at(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Opens the document afresh on each call. One conversion may therefore read the file up to four
// times: the asked layer, the cut layers, the cut spot colours and the silhouette.
PageExtraction extract_from_file(const fs::path& pdf_path, int page_idx, const LayerSelection& layers,
                                 bool include_clip_paths, const CutNames* cut_spots = nullptr) {
  auto pdf = pdf::open_document(pdf_path);
  return extract_paths_with_debug(*pdf, page_idx, layers, include_clip_paths, {}, cut_spots);
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ' ';
    out += paths[i];
  }
  return out;
}

std::string page_number(int page_idx) { return std::to_string(static_cast<long long>(page_idx) + 1); }

// Refusals return a result with an error code, while exceptions from extraction, building or
// writing leave this function and are caught in process_single_page.
PageResult convert_page(const PageTask& task, const ImageAreaSynthesizer& synthesize) {
  const int page_idx = task.page_idx;
  // The job id becomes part of the output path, so it is checked as a plain name before that path
  // is built.
  const std::string job_id = require_plain_name(task.job_id, "job_id");
  const std::string file_name = page_file_name(job_id, page_idx);
  const fs::path page_path = task.output_dir / file_name;

  // This test comes before the settings are looked at, so a rerun with another ratio, layer or
  // merge mode keeps the existing file. The result of a skip has no info.
  if (something_at(page_path)) {
    print_line("  ⊙ 페이지 " + page_number(page_idx) + " 건너뜀: 이미 존재함 (" + printable_line(file_name) + ")");
    PageResult r;
    r.ok = true;
    r.page_idx = page_idx;
    r.svg_path = page_path.string();
    return r;
  }

  print_line("\n페이지 " + page_number(page_idx) + " 처리 중...");

  // A ratio of zero or below (or not a number) would give an SVG of no size.
  if (!(std::isfinite(task.ratio) && task.ratio > 0.0)) {
    return refused(page_idx, "ERR_INVALID_RATIO|" + number_text(task.ratio));
  }

  const LayerSelection layers = LayerSelection::from_json(task.layer_name);
  // Clip paths are left out here because these paths are the candidates for the cut line; they are
  // included only for the silhouette box further down.
  PageExtraction page = extract_from_file(task.pdf_path, page_idx, layers, false);
  const double W = page.width;
  const double H = page.height;
  // extract_paths_with_debug reports an unreadable page as an empty extraction and does not throw,
  // so such a page is refused here by its zero size.
  if (W == 0.0 || H == 0.0) return refused(page_idx, "ERR_INVALID_PAGE_SIZE|" + size_text(W, H));

  std::vector<std::string> paths = std::move(page.paths);
  std::string cutline_source = "layer";
  Json cutline_info = nullptr;

  const CutNames cut_names;
  // Every requested name must be a cut name; a list that also asks for one ordinary layer skips
  // the search for other cuts. all_of is true for an empty list, so names_a_layer() is tested
  // first.
  const bool asks_for_cut = layers.names_a_layer() &&
                            std::all_of(layers.names().begin(), layers.names().end(),
                                        [&](const std::string& n) { return cut_names.contains(n); });
  if (asks_for_cut && paths.empty()) {
    // A request for the cut layer (the default "칼선") takes the page's
    // explicit cut before any guess: a layer of a known cut name
    // ("CutContour", "Die Cut", ...), as the production sheet reads it.
    std::vector<std::string> cut_layers;
    // The names come from the first extraction, which records the layers it found even when none
    // of their paths matched the request.
    for (const std::string& name : page.layer_names)
      if (cut_names.contains(name)) cut_layers.push_back(name);
    if (!cut_layers.empty()) {
      const LayerSelection cuts = LayerSelection::any_of(cut_layers);
      paths = extract_from_file(task.pdf_path, page_idx, cuts, false).paths;
      if (!paths.empty()) {
        print_line("  ! '" + printable_line(layer_name_display(layers)) + "' 레이어에 경로 없음 → 칼선 레이어 '" +
                   printable_line(layer_name_display(cuts)) + "' 사용");
      }
    }
    // Then what is painted in a cut spot colour ("CutContour", ...).
    if (paths.empty()) {
      paths = extract_from_file(task.pdf_path, page_idx, LayerSelection::every_layer(), false, &cut_names).paths;
      if (!paths.empty()) {
        print_line("  ! '" + printable_line(layer_name_display(layers)) + "' 레이어에 경로 없음 → 칼선 별색의 경로 사용");
      }
    }
  }
  // Reached with a named layer only. When no layer is named, an empty page goes on to the merge
  // modes, which refuse it with their own codes.
  if (layers.names_a_layer() && paths.empty()) {
    const std::string display = layer_name_display(layers);
    const bool fallback = pdf_svg_settings::read(task.opts).fallback_image_area;
    if (!fallback) {
      return refused(page_idx, "ERR_NO_PATH_IN_LAYER|" + display);
    }
    print_line("  ! '" + printable_line(display) + "' 레이어에 경로 없음 → 이미지 영역으로 칼선 합성");
    const int dpi = page_image_area_dpi(task.opts);
    SynthesizedCutline syn = synthesize ? synthesize(task.pdf_path, page_idx, W, H, dpi, page.frame)
                                        : synthesize_image_area_cutline(task.pdf_path, page_idx, W, H, dpi, page.frame);
    // The record is taken before the outline is tested, so it is logged for a failure too; the
    // refusal below does not carry it.
    cutline_info = syn.info;
    const std::string record = to_json(syn.info, JsonStyle{.ensure_ascii = false});
    if (syn.d && !syn.d->empty()) {
      paths = {*syn.d};
      cutline_source = "image_area";
      log_line("[ImageAreaCutline] " + job_id + " page " + page_number(page_idx) + ": " + record);
    } else {
      log_line("[ImageAreaCutline] " + job_id + " page " + page_number(page_idx) + ": FAILED " + record);
      return refused(page_idx, "ERR_NO_PATH_IN_LAYER|" + display);
    }
  }

  std::vector<std::string> kept_ds;
  const std::string& mode = task.merge_mode;
  // The synthesized outline is already the single cut line, so the merge mode is not applied to
  // it.
  if (cutline_source == "image_area") {
    kept_ds.push_back(paths.front());
  } else if (mode == "none" || mode == "compound") {
    // A named layer without paths was refused or synthesized above, so the empty tests in these
    // branches matter when no layer was named.
    if (paths.empty()) return refused(page_idx, "ERR_NO_PATHS");
    if (mode == "none") {
      kept_ds = paths;
    } else {
      // Joins the paths into one d string: "M0 0L1 0" and "M5 5L6 5" become "M0 0L1 0 M5 5L6 5",
      // where "none" would keep two entries.
      kept_ds.push_back(join_paths(paths));
    }
  } else if (mode == "outer") {
    if (paths.empty()) return refused(page_idx, "ERR_NO_CLOSED_CURVE");
    std::string outer = pick_outermost_closed_path(paths);
    if (outer.empty()) return refused(page_idx, "ERR_NO_CLOSED_CURVE");
    kept_ds.push_back(std::move(outer));
  } else if (mode == "cutline") {
    if (paths.empty()) return refused(page_idx, "ERR_CUTLINE_NOT_FOUND");
    std::optional<std::string> chosen = pick_cutline_path(paths, W, H);
    if (!chosen || chosen->empty()) return refused(page_idx, "ERR_CUTLINE_NOT_FOUND");
    // The d string kept is the one ensure_closed returns, not the one that was picked. A path it
    // reports as open is refused.
    ClosureResult closed = ensure_closed(*chosen);
    if (!closed.closed) {
      print_line("  ✗ 칼선이 닫혀있지 않음(열린 경로) → ERR_NO_CLOSED_CURVE");
      return refused(page_idx, "ERR_NO_CLOSED_CURVE");
    }
    kept_ds.push_back(std::move(closed.d));
  } else {
    kept_ds = paths;
  }
  // The named modes have refused empty input by now, so this catches an unrecognised mode on a
  // page without paths.
  if (kept_ds.empty()) return refused(page_idx, "ERR_NO_VALID_PATHS");

  CutlineSvgInput in;
  in.pdf_path = task.pdf_path;
  in.page_idx = page_idx;
  in.job_id = job_id;
  in.ratio = task.ratio;
  in.layer_name = task.layer_name;
  in.W = W;
  in.H = H;
  // The box must be computed before kept_ds is moved from on the next line.
  in.bbox = bbox_from_d_strings(kept_ds);
  in.kept_ds = std::move(kept_ds);
  in.cutline_source = cutline_source;
  in.cutline_info = cutline_info;
  try {
    // The silhouette covers every layer with clip paths included, not just the cut line. An
    // exception here costs only this box; the SVG is still built without it.
    PageExtraction all = extract_from_file(task.pdf_path, page_idx, LayerSelection::every_layer(), true);
    in.silhouette_bbox = bbox_from_d_strings(all.paths);
  } catch (const std::exception& e) {
    print_line("  ! silhouette bbox 계산 실패: " + printable_line(e.what()));
    in.silhouette_bbox = std::nullopt;
  }

  const std::string text = cutline_svg_text(build_cutline_svg(in));
  // A cut-short write never reaches the page file's name.
  write_file_atomic(page_path, text);

  print_line("  [OK] page " + page_number(page_idx) + " complete: " + printable_line(file_name) +
             (cutline_source == "image_area" ? " (cutline: image area)" : ""));

  PageResult r;
  r.ok = true;
  r.page_idx = page_idx;
  r.svg_path = page_path.string();
  r.info = Json::object();
  r.info["cutline_source"] = cutline_source;
  r.info["cutline_info"] = cutline_info;
  return r;
}

}  // namespace

// The index stays zero-based in the name: job "a1" and index 0 give "a1_page_0.svg", while the
// progress lines call it page 1.
std::string page_file_name(std::string_view job_id, int page_idx) {
  return std::string(job_id) + "_page_" + std::to_string(page_idx) + ".svg";
}

int page_image_area_dpi(const Json& opts) {
  return static_cast<int>(pdf_svg_settings::read(opts).image_area_dpi);
}

Json page_task_json(const PageTask& task) {
  return Json::array({wire_text(task.pdf_path.string()), task.page_idx, wire_text(task.job_id),
                      wire_text(task.output_dir.string()), task.ratio, task.layer_name, task.merge_mode,
                      task.opts.is_object() ? task.opts : Json::object()});
}

PageTask page_task_from_json(const Json& task) {
  if (!task.is_array() || task.size() < 7) {
    throw TypeError("a page task needs 7 values, got " +
                    std::to_string(task.is_array() ? task.size() : std::size_t{0}));
  }
  PageTask t;
  // A path that arrives as an object is in wire form and is decoded; any other value goes through
  // to_path.
  t.pdf_path = task[0].is_object() ? fs::path(text_from_wire(task[0])) : to_path(task[0]);
  t.page_idx = to_int32(task[1], "page_idx");
  t.job_id = text_from_wire(task[2]);
  t.output_dir = task[3].is_object() ? fs::path(text_from_wire(task[3])) : to_path(task[3]);
  t.ratio = to_number(task[4]);
  t.layer_name = task[5];
  t.merge_mode = text_form(task[6]);
  t.opts = task.size() > 7 && task[7].is_object() ? task[7] : Json::object();
  return t;
}

Json page_result_json(const PageResult& r) {
  return Json::array(
      {r.ok, r.page_idx, r.svg_path ? wire_text(*r.svg_path) : Json(), optional_text(r.error), r.info});
}

PageResult page_result_from_json(const Json& result) {
  if (!result.is_array() || result.size() < 5) throw TypeError("a page result has 5 values");
  PageResult r;
  // Only a JSON true counts as success; a number or a text in this place reads as a failure.
  r.ok = result[0].is_boolean() && result[0].get<bool>();
  r.page_idx = to_int32(result[1], "page_idx");
  if (result[2].is_string() || result[2].is_object()) r.svg_path = text_from_wire(result[2]);
  if (!result[3].is_null()) r.error = text_form(result[3]);
  r.info = result[4];
  return r;
}

// The error of a caught exception is its plain message, not an ERR_ code, so callers must accept
// both forms.
PageResult process_single_page(const PageTask& task, const ImageAreaSynthesizer& synthesize) {
  try {
    return convert_page(task, synthesize);
  } catch (const std::exception& e) {
    print_line("  [FAIL] page " + page_number(task.page_idx) + " error: " + printable_line(e.what()));
    print_stack_trace(e);
    return refused(task.page_idx, e.what());
  }
}

// The array is decoded outside process_single_page's try block, so a malformed task throws to the
// caller and gives no failed result.
Json process_single_page_json(const Json& task) {
  return page_result_json(process_single_page(page_task_from_json(task)));
}

}  // namespace quorvane::convert_pdf_svg
