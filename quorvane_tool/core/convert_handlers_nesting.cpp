// Conversion types of the vector road: queued PDF to cut-line SVG, flattened
// polygons, nesting input, nested sheet PDF and per-bin PDFs.

#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/pdf_svg_settings.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::handlers {

namespace {

std::string text_arg(const Json& args, std::string_view key, const Json& fallback) {
  return text_form(get_arg(args, key, fallback));
}
double number_arg(const Json& args, std::string_view key, const Json& fallback) {
  return to_number(get_arg(args, key, fallback));
}
// A number within its documented range ("mark_radius must be between 0.0
// and 1000.0, not 1e+308"), so that nan, inf or 1e308 never reach a sheet.
double ranged_number_arg(const Json& args, std::string_view key, const Json& fallback, double lo, double hi) {
  return to_number_in(get_arg(args, key, fallback), key, lo, hi);
}
// Mark sizes and margins in mm, the outward offset in SVG units: far beyond
// any sheet of at most 14400 points (5080 mm).
constexpr double kMaxMarkMm = 1000.0;
constexpr double kMaxOffsetUnits = 10000.0;
// Going through Json gives a logged number the same text form as text_form gives a number taken
// straight from a request.
std::string number_text(double d) { return text_form(Json(d)); }
const char* flag_text(bool b) { return b ? "True" : "False"; }

// The "layer name" of the pdf_to_svg log: the list joined, the text, or
// "전체" (every layer) for null.
std::string layer_log_text(const Json& selection) {
  if (selection.is_null()) return "전체";
  if (selection.is_array()) {
    // An empty list gives an empty text here, not the word for every layer. layer_selection never
    // builds such a list from a text, but a list in the request passes through it untouched.
    std::string out;
    for (std::size_t i = 0; i < selection.size(); ++i) {
      if (i) out += ", ";
      out += text_form(selection[i]);
    }
    return out;
  }
  return text_form(selection);
}

// The step's dpi rule; a value that does not convert gives its 300 too.
std::int64_t dpi_of(const Json& v) {
  // A bad dpi therefore does not stop the conversion, whereas a bad ratio in the same request
  // throws out of number_arg with nothing to catch it.
  try {
    return pdf_svg_settings::image_area_dpi(v);
  } catch (const std::exception&) {
    return pdf_svg_settings::kDefaultImageAreaDpi;
  }
}

// JSON true/false as they are; any other value false only for "false", "0",
// "no" or "" (after strip and lower-casing its text form).
bool mark_switch(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // " FALSE " becomes "false" and the number 0 becomes "0", so both switch marks off. A word
  // outside the list, such as "off", leaves them on.
  std::string t = ascii_lower(strip(text_form(v)));
  return !(t == "false" || t == "0" || t == "no" || t.empty());
}

// A nested-sheet request that cannot run: the host reads why from the
// request's own result line. Answers the exit code 1.
int refuse_sheet(const std::string& error) {
  // _handle_creating_nest_pdf uses this in two ways: a failed check returns its 1 as the exit
  // code, while the error callback wants only the written line and drops the return value.
  Json line = Json::object();
  line["success"] = false;
  line["error"] = error;
  write_result(line);
  return 1;
}

}  // namespace

// Brings a request's layer to null, one name or a list. A value that is not a text is returned
// unchanged, so a ready-made list is not filtered for empty names as a comma text is.
Json layer_selection(const Json& layer) {
  if (!layer.is_string()) return layer;
  const std::string& text = layer.get_ref<const std::string&>();
  if (text.empty()) return nullptr;
  if (text.find(',') == std::string::npos) return layer;
  std::vector<std::string> pieces;
  // Empty pieces are dropped: "A,,B" gives the list A and B, "A," leaves one piece and "," leaves
  // none.
  for (std::string_view piece : split_commas(text)) {
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  if (pieces.empty()) return nullptr;
  // A single remaining name goes back as plain text, so "A," selects exactly what "A" does.
  if (pieces.size() == 1) return pieces.front();
  Json list = Json::array();
  for (auto& p : pieces) list.push_back(p);
  return list;
}

// No guard surrounds this handler: an exception from reading the arguments or from the step goes
// on to the caller.
Json _handle_pdf_to_svg(Runner& runner, const Json& args) {
  const EntryFn& process_all_queued_folders =
      bind_entry(runner, "convert_pdf_svg", "process_all_queued_folders");
  Json hotfolder = to_path(require_arg(args, "hotfolder_dir")).string();
  double ratio = number_arg(args, "ratio", 1.0);
  // The selection is settled before logging, so the log shows what the step will receive, not the
  // raw request text.
  Json layer = layer_selection(get_arg(args, "layer"));
  log_line("[convert: start pdf_to_svg] ");
  log_line("  ratio: " + number_text(ratio));
  log_line("  layer name: " + layer_log_text(layer));
  bool fallback = is_truthy(get_arg(args, "fallback_image_area", false));
  std::int64_t dpi = dpi_of(get_arg(args, "image_area_dpi"));
  log_line(std::string("  fallback_image_area: ") + flag_text(fallback) + " (dpi=" +
           std::to_string(dpi) + ")");

  Json kwargs = Json::object();
  kwargs["target_layer_name"] = layer;
  // Both worker counts are fixed here; the request has no argument that changes them.
  kwargs["num_workers_per_pdf"] = 2;
  kwargs["num_folder_workers"] = 4;
  kwargs["fallback_image_area"] = fallback;
  kwargs["image_area_dpi"] = dpi;
  Json counts = process_all_queued_folders(Call{Json::array({hotfolder, ratio}), kwargs});
  log_line("[convert:pdf_to_svg] 완료!");
  // [converted, failed]: every job failed, or the step could not run.
  return step_exit_code(counts, true);
}

// The arguments are converted outside the guard and only the step runs inside it. A number that
// cannot be converted thus leaves as an exception, while an error in svg_flatten is reported with
// the tag.
Json _handle_convert_pdf_svg_flatten(Runner& runner, const Json& args) {
  const EntryFn& svg_flatten = bind_entry(runner, "convert_pdf_svg_flatten", "svg_flatten");
  std::string hotfolder = text_arg(args, "hotfolder", "");
  double tol_flat = number_arg(args, "tol_flat", 0.01);
  double rdp_eps = number_arg(args, "rdp_eps", 0.01);
  double rdp_eps_curve = number_arg(args, "rdp_eps_curve", 0.005);
  double min_seg = number_arg(args, "min_seg", 0.03);
  std::int64_t decimals =
      to_int_in(get_arg(args, "decimals", 3), "decimals", kMinRoundDecimals, kMaxRoundDecimals);
  double offset = number_arg(args, "offset", 0.01);
  // The step is not called without a folder. The numbers above have been converted by then, so a
  // bad number is met before a missing hotfolder.
  if (hotfolder.empty()) {
    log_line("[convert:hotfolder] error: 'hotfolder' need a parameter.");
    return 1;
  }
  log_line("[convert:svg flatten] 변환 시작");
  log_line("  hotfolder: " + hotfolder);
  log_line("  tol_flat: " + number_text(tol_flat) + ", rdp_eps: " + number_text(rdp_eps) +
           ", rdp_eps_curve: " + number_text(rdp_eps_curve) + ", min_seg: " + number_text(min_seg));
  log_line("  decimals: " + std::to_string(decimals) + ", offset: " + number_text(offset));

  // svg_flatten takes one dictionary as its single positional argument, so these key names are its
  // interface; the other steps here get separate arguments.
  Json settings = Json::object();
  settings["hotfolder"] = hotfolder;
  settings["tol_flat"] = tol_flat;
  settings["rdp_eps"] = rdp_eps;
  settings["rdp_eps_curve"] = rdp_eps_curve;
  settings["min_seg"] = min_seg;
  settings["decimals"] = decimals;
  settings["offset"] = offset;
  return guarded("[convert:svg_flatten] 오류: ", [&]() -> Json {
    // The true makes a step that returns no value count as failed. The resulting code also picks
    // the closing log line, so the log and the exit code agree.
    int code = step_exit_code(svg_flatten(Call{Json::array({settings}), Json::object()}), true);
    log_line(code == 0 ? "[convert:svg_flatten] 완료!" : "[convert:svg_flatten] 실패!");
    return code;
  });
}

// Reading the arguments happens inside the guard too, so an unusable number or an offset out of
// range is reported with the tag just like an error in the step.
Json _handle_simplify_path(Runner& runner, const Json& args) {
  const EntryFn& process_hotfolder = bind_entry(runner, "simplify_path", "process_hotfolder");
  return guarded("[convert:simplify_path] 오류: ", [&]() -> Json {
    std::string hotfolder = text_arg(args, "hotfolder", "");
    double bezier_samples = number_arg(args, "bezier_samples", 20);
    double line_epsilon = number_arg(args, "line_epsilon", 0.1);
    // The offset is signed, with the same limit both ways: -2.5 passes, 20000 is refused.
    double offset_px = ranged_number_arg(args, "offset_px", 0.0, -kMaxOffsetUnits, kMaxOffsetUnits);
    double offset_k = number_arg(args, "offset_k", 0.0);
    bool offset_adaptive = is_truthy(get_arg(args, "offset_adaptive", false));
    log_line("[convert:simplify_path] offset: fixed=" + number_text(offset_px) +
             ", adaptive=" + flag_text(offset_adaptive) + ", k=" + number_text(offset_k));
    Json kwargs = Json::object();
    kwargs["bezier_samples"] = bezier_samples;
    kwargs["line_epsilon"] = line_epsilon;
    kwargs["offset_px"] = offset_px;
    kwargs["offset_k"] = offset_k;
    kwargs["offset_adaptive"] = offset_adaptive;
    Json result = process_hotfolder(Call{Json::array({hotfolder}), kwargs});
    // With false, a step that returns nothing counts as done, unlike the flatten and pre-nesting
    // steps, where no value is a failure.
    return step_exit_code(result, false);
  });
}

// Runs without a guard: the two missing-parameter cases return 1 with a log line, while conversion
// errors and a refused uuid are not caught here.
Json _handle_pre_nesting_svg(Runner& runner, const Json& args) {
  const EntryFn& svg_polygon_nesting = bind_entry(runner, "pre_nesting_svg", "svg_polygon_nesting");
  log_line("[convert 100 :pre_nesting_svg] start prenesting");
  std::string uuid = text_arg(args, "uuid", "");
  std::string hotfolder = text_arg(args, "hotfolder", "");
  double svg_width = number_arg(args, "svg_width", 0);
  double svg_height = number_arg(args, "svg_height", 0);
  double area_limit_ratio = number_arg(args, "area_limit_ratio", 6.5);
  // Kept as text and handed on uninterpreted, so a JSON number 3 reaches the step as "3".
  std::string item_quantity = text_arg(args, "item_quantity", "");
  // The emptiness test comes before require_plain_name, so a missing uuid ends in this message and
  // a plain 1, and the name check sees only real ids.
  if (uuid.empty()) {
    log_line("[convert:pre_nesting_svg] 에러: 'uuid' need a parameter.");
    return 1;
  }
  if (hotfolder.empty()) {
    log_line("[convert:pre_nesting_svg] error: 'hotfolder' need a parameter.");
    return 1;
  }
  // The uuid names the nesting folder processing/nesting/<uuid>.
  require_plain_name(uuid, "uuid");
  log_line("[convert:pre_nesting_svg] start prenesting");
  log_line("  UUID: " + uuid);
  log_line("  area_limit_ratio: " + number_text(area_limit_ratio));
  log_line("  hotfolder: " + hotfolder);
  log_line("  size: " + number_text(svg_width) + "x" + number_text(svg_height));
  // These six values are matched by position alone, so their order must follow the step's
  // parameters: width before height, then the area limit.
  Json result = svg_polygon_nesting(Call{
      Json::array({uuid, hotfolder, svg_width, svg_height, area_limit_ratio, item_quantity}),
      Json::object()});
  // No value: no polygon was found, so there is nothing to nest.
  return step_exit_code(result, true);
}

// Failed checks and thrown errors both end in refuse_sheet, so the host gets a result line with
// success false either way. When the step returns normally, its value is passed on unchanged,
// without step_exit_code.
Json _handle_creating_nest_pdf(Runner& runner, const Json& args) {
  const EntryFn& process_nesting = bind_entry(runner, "creating_nest_pdf", "process_nesting");
  return guarded("[creating_nest_pdf] 오류: ", [&]() -> Json {
    std::string process_id = text_arg(args, "process_id", "");
    std::string hotfolder = text_arg(args, "hotfolder", "");
    log_line("[DEBUG] args = " + text_form(args));
    // Read without a range because its limits are checked further down, after the two required
    // names, with a message of their own.
    double ratio = number_arg(args, "ratio", 1.0);
    double padding = number_arg(args, "padding", 5.0);
    // mark_switch lets a request turn the marks off with the text "false" as well as with a JSON
    // false; an absent value leaves them on.
    bool is_mark = mark_switch(get_arg(args, "is_mark", true));
    // Margins may be negative, but radii, lengths and line widths start at 0: -3 is accepted for
    // mark_margin and refused for mark_radius.
    double mark_margin = ranged_number_arg(args, "mark_margin", 2.0, -kMaxMarkMm, kMaxMarkMm);
    double mark_radius = ranged_number_arg(args, "mark_radius", 2.5, 0.0, kMaxMarkMm);
    double mark_radius2 = ranged_number_arg(args, "mark_radius2", 0, 0.0, kMaxMarkMm);
    std::string mark_type = text_arg(args, "mark_type", "circle");
    double mark_l_length = ranged_number_arg(args, "mark_l_length", 20, 0.0, kMaxMarkMm);
    double mark_l_line_width = ranged_number_arg(args, "mark_l_line_width", 1.0, 0.0, kMaxMarkMm);
    double mark_l_margin = ranged_number_arg(args, "mark_l_margin", 15, -kMaxMarkMm, kMaxMarkMm);
    Json offsets = get_arg(args, "offsets");
    Json finalize = get_arg(args, "finalize");
    // Finishing settings of another type would quietly give a plain sheet.
    if (!finalize.is_null() && !finalize.is_object()) {
      throw TypeError("finalize must be an object or null, not " + type_name_of(finalize));
    }

    log_line("[creating_nest_pdf] start");
    log_line("[creating_nest_pdf] mark_margin: " + number_text(mark_margin));
    log_line(std::string("[creating_nest_pdf] is_mark: ") + flag_text(is_mark));
    // The length is asked for only when there is something to count, since offsets may be null.
    // The value itself goes on to the step unchecked.
    if (is_truthy(offsets)) {
      log_line("[creating_nest_pdf] offsets received: " + std::to_string(value_length(offsets)) +
               " items");
    }
    // These checks follow the reading of all arguments, so a request with no process_id and a
    // mark_radius of -1 is answered for the radius.
    if (process_id.empty()) {
      log_line("[creating_nest_pdf] error1 : 'process_id' need parameter.");
      return refuse_sheet("'process_id' is required");
    }
    if (hotfolder.empty()) {
      log_line("[creating_nest_pdf] error2 : 'hotfolder' need parameter.");
      return refuse_sheet("'hotfolder' is required");
    }
    // Written so that NaN is refused too.
    if (!(ratio > 0.0 && ratio <= 1.0)) {
      // Values such as 0, -1 and 1.5 end here; 0.5 and exactly 1.0 pass.
      log_line("[creating_nest_pdf] error4: 유효하지 않은 비율: " + number_text(ratio));
      return refuse_sheet("'ratio' must lie in (0, 1], not " + number_text(ratio));
    }
    // The id names the nesting folder processing/nesting/<process_id>.
    require_plain_name(process_id, "process_id");

    // The settings after mark_radius travel by name, and the request's offsets changes its key to
    // offsets_data on the way.
    Json kwargs = Json::object();
    kwargs["mark_radius2"] = mark_radius2;
    kwargs["mark_type"] = mark_type;
    kwargs["mark_l_length"] = mark_l_length;
    kwargs["mark_l_line_width"] = mark_l_line_width;
    kwargs["mark_l_margin"] = mark_l_margin;
    kwargs["offsets_data"] = offsets;
    kwargs["finalize"] = finalize;
    return process_nesting(Call{Json::array({process_id, hotfolder, ratio, padding, is_mark,
                                             mark_margin, mark_radius}),
                                kwargs});
  }, [](const std::exception& e) { refuse_sheet(e.what()); });
}

Json _handle_nest_to_pdf(Runner& runner, const Json& args) {
  const EntryFn& process_nesting = bind_entry(runner, "nest_pdf", "process_nesting");
  std::string uuid = text_arg(args, "uuid", "");
  std::string hotfolder_base = text_arg(args, "hotfolder_base", "");
  // Taken as it comes, with no check and no default of its own; the step receives it even when it
  // is not set, and only the log line depends on it.
  Json output_dir = get_arg(args, "output_dir");
  if (uuid.empty()) {
    log_line("[convert:nest_to_pdf] 에러: 'uuid' 파라미터가 필요합니다.");
    return 1;
  }
  if (hotfolder_base.empty()) {
    log_line("[convert:nest_to_pdf] 에러: 'hotfolder_base' 파라미터가 필요합니다.");
    return 1;
  }
  // The uuid names the nesting folder processing/nesting/<uuid>.
  require_plain_name(uuid, "uuid");
  log_line("[convert:nest_to_pdf] 변환 시작");
  log_line("  UUID: " + uuid);
  log_line("  핫폴더: " + hotfolder_base);
  if (is_truthy(output_dir)) log_line("  출력 디렉토리: " + text_form(output_dir));
  Json result =
      process_nesting(Call{Json::array({uuid, hotfolder_base, output_dir}), Json::object()});
  // Only the integer 0 counts as done: null, false or 0.0 logs the failure line. This affects the
  // log alone, as the step's own value is returned either way.
  bool done = result.is_number_integer() && result.get<std::int64_t>() == 0;
  log_line(done ? "[convert:nest_to_pdf] 완료!" : "[convert:nest_to_pdf] 실패!");
  return result;
}

}  // namespace quorvane::handlers
