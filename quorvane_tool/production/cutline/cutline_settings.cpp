#include "quorvane_tool/production/cutline/cutline_settings.hpp"

#include <stdexcept>
#include <string>

#include "quorvane_tool/core/args.hpp"

namespace quorvane::cutline_settings {

namespace {

using creating_cutline::CutlineParams;
using settings::Kind;
using settings::member;
using settings::written;
constexpr unsigned kBoth = kJobRunner | kSticker;

std::vector<Field> make_fields() {
  using P = CutlineParams;
  return {
      {member("offset_mm", &P::offset_mm), Kind::real, kBoth},
      {member("cusp_round_mm", &P::cusp_round_mm), Kind::real_or_zero, kBoth},
      {member("dpi", &P::dpi), Kind::integer, kBoth},
      {written("gaussian_sigma", &P::gaussian_sigma), Kind::real, kBoth},
      {member("final_points", &P::final_points), Kind::integer, kBoth, Json(100)},
      {member("grabcut_iter", &P::grabcut_iter), Kind::integer, kBoth},
      {member("create_preview", &P::create_preview), Kind::truth, kBoth},
      {member("alpha_threshold", &P::alpha_threshold), Kind::integer, kBoth},
      {member("color_diff_threshold", &P::color_diff_threshold), Kind::real, kJobRunner},
      {member("use_morphological_smooth", &P::use_morphological_smooth), Kind::truth, kJobRunner},
      {member("morph_smooth_mm", &P::morph_smooth_mm), Kind::real, 0, std::nullopt, false},
      {written("dilate_ratio", &P::dilate_ratio), Kind::real, kBoth},
      {written("erode_ratio", &P::erode_ratio), Kind::real, kBoth},
      {member("chaikin_iterations", &P::chaikin_iterations), Kind::integer, kBoth},
      {member("create_pdf", &P::create_pdf), Kind::truth, kBoth},
      {member("pdf_output_path", &P::pdf_output_path), Kind::as_given, 0},  // the worker's, from the job folder
      {member("cutline_width_pt", &P::cutline_width_pt), Kind::real, kBoth},
      {member("spot_color_name", &P::spot_color_name), Kind::text, kBoth},
      {member("spot_color_cmyk", &P::spot_color_cmyk), Kind::as_given, kBoth},
      {member("png_layer_name", &P::png_layer_name), Kind::text, kBoth},
      {member("cutline_layer_name", &P::cutline_layer_name), Kind::text, kBoth},
      {member("cmyk_icc_path", &P::cmyk_icc_path), Kind::as_given, kBoth},
      {member("srgb_icc_path", &P::srgb_icc_path), Kind::as_given, kBoth},
      {member("target_size_mm", &P::target_size_mm), Kind::real_if_set, kBoth},
      {member("mask_offset_mm", &P::mask_offset_mm), Kind::real_or_none, kBoth},
      {member("simplify_tolerance_mm", &P::simplify_tolerance_mm), Kind::real_or_zero, kBoth},
      {member("bezier_fit_tolerance_mm", &P::bezier_fit_tolerance_mm), Kind::real_or_zero, kBoth},
      {member("alpha_blur_mm", &P::alpha_blur_mm), Kind::real_or_zero, kBoth},
      // The kiss cut comes from the sticker pipeline's own option object.
      {member("kiss_cut_enabled", &P::kiss_cut_enabled), Kind::truth, 0},
      {member("kiss_cut_offset_mm", &P::kiss_cut_offset_mm), Kind::real, 0},
      {member("kiss_cut_width_pt", &P::kiss_cut_width_pt), Kind::real, 0},
      {member("kiss_cut_spot_color_name", &P::kiss_cut_spot_color_name), Kind::text, 0},
      {member("kiss_cut_spot_color_cmyk", &P::kiss_cut_spot_color_cmyk), Kind::as_given, 0},
      {member("kiss_cut_layer_name", &P::kiss_cut_layer_name), Kind::text, 0},
  };
}

bool is_colour(const Field& f) { return f.kind == Kind::as_given && f.name.ends_with("_cmyk"); }

}  // namespace

const std::vector<Field>& fields() {
  static const std::vector<Field> table = make_fields();
  return table;
}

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
    const Json& fallback = reader == kSticker && f.sticker_fallback ? *f.sticker_fallback : f.fallback;
    Json raw = get_arg(option, f.name, fallback);
    out[std::string(f.name)] = is_colour(f) ? colour(raw) : settings::read_value(f.kind, raw);
  }
  return out;
}

void fill(CutlineParams& params, const Json& kwargs) {
  static const std::vector<Member> members = [] {
    std::vector<Member> out;
    for (const Field& f : fields()) out.push_back(f.member);
    return out;
  }();
  settings::fill<CutlineParams>(members, params, kwargs);
}

}  // namespace quorvane::cutline_settings
