/*
 * Keeps one ordered table of cut-line fields and answers every question about them from it. Each
 * row from make_fields ties a CutlineParams member to a converter, the readers allowed to take it
 * and its defaults. read_option walks the rows to turn a request's option object into converted
 * settings, and fill uses the same rows to carry generator keywords into CutlineParams. Row order
 * is therefore the order of the output keys and of filling. The table is built on first use and
 * not changed afterwards, so references from fields and field stay valid.
 */
#include "quorvane_tool/production/cutline/cutline_settings.hpp"

#include <stdexcept>
#include <string>

#include "quorvane_tool/core/args.hpp"

namespace quorvane::production::cutline::cutline_settings {

namespace {

using production::cutline::CutlineParams;
using settings::member;
using settings::read_as_json;
using settings::written;
// Has both reader bits set, so a row marked with it passes the test in read_option for either
// reader.
constexpr unsigned kBoth = kJobRunner | kSticker;

// How an option value is read and passed on.
template <auto Read>
Json value_of(const Json& v, std::string_view, const Json&) {
  // Adapts a converter that takes only the value to the Read signature. Name and fallback are
  // dropped, so an explicit null goes to the converter and does not turn into the default here.
  return read_as_json<Read>(v);
}
constexpr Field::Read kReal = value_of<to_number>;
constexpr Field::Read kInteger = value_of<to_int>;
// A switch reads as every switch of a request does; null keeps the default.
constexpr Field::Read kSwitch = [](const Json& v, std::string_view name, const Json& fallback) {
  // The default counts only when it is itself a boolean; otherwise null reads as false.
  return Json(read_switch(v, name, fallback.is_boolean() && fallback.get<bool>()));
};
constexpr Field::Read kText = value_of<text_form>;
constexpr Field::Read kRealOrZero = value_of<settings::real_or_zero>;
constexpr Field::Read kRealOrNone = value_of<settings::real_or_none>;
constexpr Field::Read kRealIfSet = value_of<settings::real_if_set>;
constexpr Field::Read kAsGiven = [](const Json& v, std::string_view, const Json&) { return v; };

// Each row gives the member, the converter, the reader bits, then optionally a separate sticker
// default and whether the worker passes the field on. Reader bits of 0 mean that read_option never
// takes the field from a request. morph_smooth_mm has 0 and false, so a job neither reads it nor
// hands it to the generator.
std::vector<Field> make_fields() {
  using P = CutlineParams;
  return {
      {member("offset_mm", &P::offset_mm), kReal, kBoth},
      {member("cusp_round_mm", &P::cusp_round_mm), kRealOrZero, kBoth},
      {member("dpi", &P::dpi), kInteger, kBoth},
      {written("gaussian_sigma", &P::gaussian_sigma), kReal, kBoth},
      {member("final_points", &P::final_points), kInteger, kBoth, Json(100)},
      {member("grabcut_iter", &P::grabcut_iter), kInteger, kBoth},
      {member("create_preview", &P::create_preview), kSwitch, kBoth},
      {member("alpha_threshold", &P::alpha_threshold), kInteger, kBoth},
      {member("color_diff_threshold", &P::color_diff_threshold), kReal, kJobRunner},
      {member("use_morphological_smooth", &P::use_morphological_smooth), kSwitch, kJobRunner},
      {member("morph_smooth_mm", &P::morph_smooth_mm), kReal, 0, std::nullopt, false},
      {written("dilate_ratio", &P::dilate_ratio), kReal, kBoth},
      {written("erode_ratio", &P::erode_ratio), kReal, kBoth},
      {member("chaikin_iterations", &P::chaikin_iterations), kInteger, kBoth},
      {member("create_pdf", &P::create_pdf), kSwitch, kBoth},
      {member("pdf_output_path", &P::pdf_output_path), kAsGiven, 0},  // the worker's, from the job folder
      {member("cutline_width_pt", &P::cutline_width_pt), kReal, kBoth},
      {member("spot_color_name", &P::spot_color_name), kText, kBoth},
      {member("spot_color_cmyk", &P::spot_color_cmyk), kAsGiven, kBoth},
      {member("png_layer_name", &P::png_layer_name), kText, kBoth},
      {member("cutline_layer_name", &P::cutline_layer_name), kText, kBoth},
      {member("cmyk_icc_path", &P::cmyk_icc_path), kAsGiven, kBoth},
      {member("srgb_icc_path", &P::srgb_icc_path), kAsGiven, kBoth},
      {member("target_size_mm", &P::target_size_mm), kRealIfSet, kBoth},
      {member("mask_offset_mm", &P::mask_offset_mm), kRealOrNone, kBoth},
      {member("simplify_tolerance_mm", &P::simplify_tolerance_mm), kRealOrZero, kBoth},
      {member("bezier_fit_tolerance_mm", &P::bezier_fit_tolerance_mm), kRealOrZero, kBoth},
      {member("alpha_blur_mm", &P::alpha_blur_mm), kRealOrZero, kBoth},
      // The kiss cut comes from the sticker pipeline's own option object.
      {member("kiss_cut_enabled", &P::kiss_cut_enabled), kSwitch, 0},
      {member("kiss_cut_offset_mm", &P::kiss_cut_offset_mm), kReal, 0},
      {member("kiss_cut_width_pt", &P::kiss_cut_width_pt), kReal, 0},
      {member("kiss_cut_spot_color_name", &P::kiss_cut_spot_color_name), kText, 0},
      {member("kiss_cut_spot_color_cmyk", &P::kiss_cut_spot_color_cmyk), kAsGiven, 0},
      {member("kiss_cut_layer_name", &P::kiss_cut_layer_name), kText, 0},
  };
}

// Goes by the name's ending, so a new colour row must end in "_cmyk" to reach the colour parser;
// for such rows read_option does not call the row's own converter.
bool is_colour(const Field& f) { return f.name.ends_with("_cmyk"); }

}  // namespace

const std::vector<Field>& fields() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together.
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
    // color_diff_threshold carries only the job runner's bit: 1 & 2 is 0, so the sticker reader
    // skips it and its output lacks the key.
    if (!(f.readers & reader)) continue;
    // Only the sticker reader looks at the separate default: without final_points in the option it
    // gets 100, while the job runner gets the CutlineParams value.
    const Json& fallback = reader == kSticker && f.sticker_fallback ? *f.sticker_fallback : f.fallback;
    Json raw = get_arg(option, f.name, fallback);
    // A default goes through the same conversion as a request value, so a converter must accept
    // its own row's default.
    out[std::string(f.name)] = is_colour(f) ? colour(raw) : f.read(raw, f.name, fallback);
  }
  return out;
}

void fill(CutlineParams& params, const Json& kwargs) {
  // Includes the rows the worker does not pass on, so a direct caller of the generator can still
  // set a field such as kiss_cut_offset_mm.
  static const std::vector<Member> members = [] {
    std::vector<Member> out;
    for (const Field& f : fields()) out.push_back(f.member);
    return out;
  }();
  settings::fill<CutlineParams>(members, params, kwargs);
}

}  // namespace quorvane::production::cutline::cutline_settings
