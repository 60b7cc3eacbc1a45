// The cut-line parameters of a pipeline request: one set, built once, shared
// by every cut-line task.

#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"

namespace quorvane::sticker_pipeline {

namespace {

[[noreturn]] void malformed(std::string_view text) {
  throw ValueError("malformed node or string: " + quote_text(text));
}

// A literal list or tuple of numbers written as text: the items, or a
// ValueError. A lone number, bare or in parentheses, is no sequence.
Json literal_numbers(std::string_view text) {
  std::string_view body = strip(text);
  bool sequence = false;
  if (!body.empty() && (body.front() == '[' || body.front() == '(')) {
    char close = body.front() == '[' ? ']' : ')';
    if (body.size() < 2 || body.back() != close) malformed(text);
    sequence = body.front() == '[';
    body = strip(body.substr(1, body.size() - 2));
    if (body.empty()) return Json::array();
  }
  if (body.empty()) malformed(text);
  std::vector<std::string_view> pieces = split_commas(body);
  if (pieces.size() > 1) {
    sequence = true;
    if (pieces.back().empty()) pieces.pop_back();  // one trailing comma is allowed
  }
  Json items = Json::array();
  for (std::string_view piece : pieces) {
    std::optional<double> v = parse_decimal(piece);
    if (!v) malformed(text);
    items.push_back(*v);
  }
  if (!sequence) {
    bool real = pieces[0].find_first_of(".eE") != std::string_view::npos;
    throw TypeError(std::string("'") + (real ? "float" : "int") + "' object is not iterable");
  }
  return items;
}

double real_param(const Json& option, std::string_view key, double fallback) {
  return to_number(get_arg(option, key, fallback));
}

std::int64_t int_param(const Json& option, std::string_view key, std::int64_t fallback) {
  return to_int(get_arg(option, key, fallback));
}

// Lengths whose "not set" (0, null, "") means "off".
double real_or_zero(const Json& option, std::string_view key) {
  Json v = get_arg(option, key, 0.0);
  return is_truthy(v) ? to_number(v) : 0.0;
}

const Json& require_object(const Json& v, std::string_view name) {
  if (!v.is_object()) {
    throw TypeError("'" + std::string(name) + "' must be an object, not '" + type_name_of(v) + "'");
  }
  return v;
}

}  // namespace

Json colour_list(const Json& value) {
  Json items;
  if (value.is_string()) {
    items = literal_numbers(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    items = value;
  } else if (value.is_object()) {
    items = Json::array();
    for (const auto& [key, _] : value.items()) items.push_back(key);
  } else {
    throw TypeError("'" + type_name_of(value) + "' object is not iterable");
  }
  Json out = Json::array();
  for (const Json& item : items) out.push_back(to_number(item));
  return out;
}

Json cutline_params(const Json& args) {
  Json cut = require_object(get_arg(args, "cutline_option", Json::object()), "cutline_option");
  Json kiss =
      require_object(get_arg(args, "kiss_cut_option", Json::object()), "kiss_cut_option");
  // The request's profile paths win over those of the options.
  if (Json icc = get_arg(args, "iccFilePath"); is_truthy(icc)) cut["cmyk_icc_path"] = icc;
  if (Json srgb = get_arg(args, "sRGBPath"); is_truthy(srgb)) cut["srgb_icc_path"] = srgb;

  Json p = Json::object();
  p["offset_mm"] = real_param(cut, "offset_mm", 3.0);
  p["cusp_round_mm"] = real_or_zero(cut, "cusp_round_mm");
  p["dpi"] = int_param(cut, "dpi", 300);
  p["gaussian_sigma"] = real_param(cut, "gaussian_sigma", 8.0);
  p["final_points"] = int_param(cut, "final_points", 100);
  p["grabcut_iter"] = int_param(cut, "grabcut_iter", 7);
  p["create_preview"] = is_truthy(get_arg(cut, "create_preview", false));
  p["alpha_threshold"] = int_param(cut, "alpha_threshold", 10);
  p["dilate_ratio"] = real_param(cut, "dilate_ratio", 4.0);
  p["erode_ratio"] = real_param(cut, "erode_ratio", 3.0);
  p["chaikin_iterations"] = int_param(cut, "chaikin_iterations", 4);
  p["create_pdf"] = is_truthy(get_arg(cut, "create_pdf", false));
  p["cutline_width_pt"] = real_param(cut, "cutline_width_pt", 1.0);
  p["spot_color_name"] = text_form(get_arg(cut, "spot_color_name", "CutContour"));
  p["spot_color_cmyk"] = colour_list(get_arg(cut, "spot_color_cmyk", Json::array({0, 100, 0, 0})));
  p["png_layer_name"] = text_form(get_arg(cut, "png_layer_name", "Image"));
  p["cutline_layer_name"] = text_form(get_arg(cut, "cutline_layer_name", "CutLine"));
  p["cmyk_icc_path"] = get_arg(cut, "cmyk_icc_path");
  p["srgb_icc_path"] = get_arg(cut, "srgb_icc_path");
  Json target = get_arg(cut, "target_size_mm");
  p["target_size_mm"] = is_truthy(target) ? Json(to_number(target)) : Json();
  Json mask = get_arg(cut, "mask_offset_mm");
  p["mask_offset_mm"] = mask.is_null() ? Json() : Json(to_number(mask));
  p["simplify_tolerance_mm"] = real_or_zero(cut, "simplify_tolerance_mm");
  p["bezier_fit_tolerance_mm"] = real_or_zero(cut, "bezier_fit_tolerance_mm");
  p["alpha_blur_mm"] = real_or_zero(cut, "alpha_blur_mm");

  bool kiss_on = is_truthy(get_arg(kiss, "enabled"));
  p["kiss_cut_enabled"] = kiss_on;
  if (kiss_on) {
    double offset = real_param(kiss, "offset_mm", 2.0);
    p["kiss_cut_offset_mm"] = offset;
    p["kiss_cut_width_pt"] = real_param(kiss, "width_pt", 1.0);
    Json name = get_arg(kiss, "spot_color_name", "");
    p["kiss_cut_spot_color_name"] = is_truthy(name) ? text_form(name) : std::string();
    p["kiss_cut_spot_color_cmyk"] =
        colour_list(get_arg(kiss, "spot_color_cmyk", Json::array({100, 0, 0, 0})));
    p["kiss_cut_layer_name"] = text_form(get_arg(kiss, "layer_name", "Kiss Cut"));
    log_line("[sticker_pipeline:cutline] Kiss-cut ON: offset=" + format_float(offset) + "mm");
  }
  return p;
}

}  // namespace quorvane::sticker_pipeline
