/*
 * Builds the keyword object for the cut-line generator when a resized sticker's kiss cut is
 * redrawn. Fixed values go in first, then a table of optional fields lets the request's
 * `kiss_cut_regen` replace or add to them. The caller keeps the result and passes a copy through
 * scaled_lengths for each generator run, so a second run with another factor starts again from
 * unscaled lengths.
 */
#include "quorvane_tool/mods/resize_diecut/cutline_keywords.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/resize_diecut/resized_pdf.hpp"

namespace quorvane::resize_diecut {

namespace fs = std::filesystem;

namespace {

// The keys of `kiss_cut_regen` that set the generator keyword of their name;
// none leaves the keyword out.
struct RegenOverrides {
  std::optional<std::int64_t> chaikin_iterations;
  std::optional<bool> use_morphological_smooth;
  std::optional<double> morph_smooth_mm;
  std::optional<double> target_size_mm;
  std::optional<double> offset_mm;
  std::optional<double> mask_offset_mm;
  std::optional<double> simplify_tolerance_mm;
};

// In the order they are applied. `target_size_mm` only when set (0 keeps the
// image size); the others when present and not null.
std::span<const settings::Member<RegenOverrides>> regen_overrides() {
  using R = RegenOverrides;
  // Static storage keeps the returned span valid after the call.
  static const settings::Member<R> table[] = {
      settings::member("chaikin_iterations", &R::chaikin_iterations),
      settings::member("use_morphological_smooth", &R::use_morphological_smooth),
      settings::member("morph_smooth_mm", &R::morph_smooth_mm),
      settings::member("target_size_mm", &R::target_size_mm, settings::real_if_set),
      settings::member("offset_mm", &R::offset_mm),
      settings::member("mask_offset_mm", &R::mask_offset_mm),
      settings::member("simplify_tolerance_mm", &R::simplify_tolerance_mm),
  };
  return table;
}

}  // namespace

Json cutline_kwargs(const fs::path& png, const fs::path& svg_tmp, const Json& regen) {
  Json kw = Json::object();
  kw["image_path"] = png.string();
  kw["output_svg_path"] = svg_tmp.string();
  kw["create_pdf"] = false;
  kw["use_morphological_smooth"] = true;
  kw["morph_smooth_mm"] = 0.3;
  kw["chaikin_iterations"] = 5;
  kw["final_points"] = 100;
  kw["kiss_cut_enabled"] = true;
  // Presence decides here, not truth: an explicit 0 is converted rather than replaced by the
  // default.
  kw["kiss_cut_offset_mm"] = regen.contains("kiss_cut_offset_mm") ? to_number(regen["kiss_cut_offset_mm"]) : kKissCutOffsetMm;
  kw["kiss_cut_width_pt"] = regen.contains("kiss_cut_width_pt") ? to_number(regen["kiss_cut_width_pt"]) : kLineWidthPt;
  // Here truth decides: null or an empty name falls back to the default spot name.
  const Json name = regen.value("kiss_cut_spot_color_name", Json());
  kw["kiss_cut_spot_color_name"] = is_truthy(name) ? text_form(name) : std::string(kKissCutSpot);
  if (regen.contains("kiss_cut_spot_color_cmyk")) {
    const Json& cmyk = regen["kiss_cut_spot_color_cmyk"];
    if (!cmyk.is_array()) {
      throw TypeError("kiss_cut_spot_color_cmyk must be a list, not " + type_name_of(cmyk));
    }
    kw["kiss_cut_spot_color_cmyk"] = cmyk;
  } else {
    kw["kiss_cut_spot_color_cmyk"] = Json(kKissSpotCmyk);
  }
  // Then the request's overrides.
  RegenOverrides overrides;
  settings::fill(regen_overrides(), overrides, regen);
  for (const settings::Member<RegenOverrides>& m : regen_overrides()) {
    // An override that reads as null is skipped, so morph_smooth_mm stays 0.3 unless the request
    // sets it. mask_offset_mm has no fixed value and is present only when given.
    if (Json v = m.json(overrides); !v.is_null()) kw[std::string(m.name)] = std::move(v);
  }
  return kw;
}

// Takes the object by value, so the caller's lengths stay unscaled. With f = 2 a morph_smooth_mm
// of 0.3 becomes 0.6; offset_mm, target_size_mm and the line width in points keep their values.
Json scaled_lengths(Json kw, double f) {
  for (const char* key : {"kiss_cut_offset_mm", "mask_offset_mm", "morph_smooth_mm", "simplify_tolerance_mm"}) {
    // The contains test comes first because operator[] would insert a missing key as null.
    if (kw.contains(key) && kw[key].is_number()) kw[key] = kw[key].get<double>() * f;
  }
  return kw;
}

}  // namespace quorvane::resize_diecut
