/*
 * Holds one table of cut-line settings and reads a request's option object against it. Each row
 * gives a name, a kind that governs conversion, a fallback and the readers that may take it from
 * an option. read_option walks the table for one reader, while field looks up a single row by
 * name.
 */
#include "quorvane_tool/core/cutline_settings.hpp"

#include <stdexcept>
#include <string>

#include "quorvane_tool/core/args.hpp"

namespace quorvane::cutline_settings {

namespace {

using settings::Kind;
constexpr unsigned kBoth = kJobRunner | kSticker;

// A readers value of 0 keeps a row out of read_option for both readers, yet field still finds it.
// The fifth value, where given, replaces the fallback for the sticker reader.
std::vector<Field> make_fields() {
  const Json none;
  return {
      {"offset_mm", Kind::real, 3.0, kBoth},
      {"cusp_round_mm", Kind::real_or_zero, 0.0, kBoth},
      {"dpi", Kind::integer, 300, kBoth},
      {"gaussian_sigma", Kind::real, 8.0, kBoth},
      {"final_points", Kind::integer, 800, kBoth, Json(100)},
      {"grabcut_iter", Kind::integer, 7, kBoth},
      {"create_preview", Kind::truth, false, kBoth},
      {"alpha_threshold", Kind::integer, 10, kBoth},
      {"color_diff_threshold", Kind::real, 25.0, kJobRunner},
      {"use_morphological_smooth", Kind::truth, true, kJobRunner},
      {"morph_smooth_mm", Kind::real, 0.3, 0, std::nullopt, false},
      {"dilate_ratio", Kind::real, 4.0, kBoth},
      {"erode_ratio", Kind::real, 3.0, kBoth},
      {"chaikin_iterations", Kind::integer, 4, kBoth},
      {"create_pdf", Kind::truth, false, kBoth},
      {"pdf_output_path", Kind::as_given, none, 0},  // the worker's, from the job folder
      {"cutline_width_pt", Kind::real, 1.0, kBoth},
      {"spot_color_name", Kind::text, "CutContour", kBoth},
      {"spot_color_cmyk", Kind::as_given, Json::array({0, 100, 0, 0}), kBoth},
      {"png_layer_name", Kind::text, "Image", kBoth},
      {"cutline_layer_name", Kind::text, "CutLine", kBoth},
      {"cmyk_icc_path", Kind::as_given, none, kBoth},
      {"srgb_icc_path", Kind::as_given, none, kBoth},
      {"target_size_mm", Kind::real_if_set, none, kBoth},
      {"mask_offset_mm", Kind::real_or_none, none, kBoth},
      {"simplify_tolerance_mm", Kind::real_or_zero, 0.0, kBoth},
      {"bezier_fit_tolerance_mm", Kind::real_or_zero, 0.0, kBoth},
      {"alpha_blur_mm", Kind::real_or_zero, 0.0, kBoth},
      // The kiss cut comes from the sticker pipeline's own option object.
      {"kiss_cut_enabled", Kind::truth, false, 0},
      {"kiss_cut_offset_mm", Kind::real, 2.0, 0},
      {"kiss_cut_width_pt", Kind::real, 1.0, 0},
      {"kiss_cut_spot_color_name", Kind::text, "PerfCutContour", 0, Json("")},
      {"kiss_cut_spot_color_cmyk", Kind::as_given, Json::array({100, 0, 0, 0}), 0},
      {"kiss_cut_layer_name", Kind::text, "Kiss Cut", 0},
  };
}

// The name must end in "_cmyk", so cmyk_icc_path, also as_given, is not treated as a colour.
bool is_colour(const Field& f) { return f.kind == Kind::as_given && f.name.ends_with("_cmyk"); }

}  // namespace

// Built on the first call and never changed, so references returned by field stay valid.
const std::vector<Field>& fields() {
  static const std::vector<Field> table = make_fields();
  return table;
}

// An unknown name throws instead of giving a default.
const Field& field(std::string_view name) {
  for (const Field& f : fields()) {
    if (f.name == name) return f;
  }
  throw std::out_of_range("no cut-line setting " + std::string(name));
}

Json read_option(const Json& option, Reader reader, const std::function<Json(const Json& raw)>& colour) {
  Json out = Json::object();
  for (const Field& f : fields()) {
    if (!(f.readers & reader)) continue;
    // With final_points absent, kSticker gets 100 and kJobRunner 800. The comparison is exact, so
    // pass one reader, not both flags combined.
    const Json& fallback = reader == kSticker && f.sticker_fallback ? *f.sticker_fallback : f.fallback;
    Json raw = get_arg(option, f.name, fallback);
    // A fallback colour also passes through the caller's colour function.
    out[std::string(f.name)] = is_colour(f) ? colour(raw) : settings::read_value(f.kind, raw);
  }
  return out;
}

}  // namespace quorvane::cutline_settings
