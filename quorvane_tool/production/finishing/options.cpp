#include "quorvane_tool/production/finishing/options.hpp"

#include <algorithm>
#include <cmath>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/spot_name.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::production::finishing {

namespace {

bool blank(const Json& v) { return !is_truthy(v); }

std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : text_form(v); }

// A number, or text holding a decimal number (blanks around it allowed).
std::optional<double> as_float(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number_text(strip(v.get<std::string>()));
  return std::nullopt;
}

int channel(const Json& rgb, const char* key, int fallback) {
  Json v = rgb.contains(key) ? rgb[key] : Json(fallback);
  std::optional<long long> n;
  if (v.is_boolean()) {
    n = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    // Above the range of long long, which get<long long>() would wrap.
    n = static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 255));
  } else if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return fallback;
    // Clamped before the cast: 1e300 does not fit a long long.
    n = static_cast<long long>(std::clamp(std::trunc(d), 0.0, 255.0));
  } else if (v.is_string()) {
    std::optional<std::int64_t> i = parse_int_text(strip(v.get<std::string>()));
    if (!i) return fallback;
    n = *i;
  } else {
    return fallback;
  }
  return static_cast<int>(std::clamp<long long>(*n, 0, 255));
}

}  // namespace

FinalizeOptions FinalizeOptions::from_settings(const Json& ns) {
  if (!ns.is_object()) throw TypeError("'" + type_name_of(ns) + "' object has no attribute 'get'");
  FinalizeOptions o;
  std::vector<Json> candidates;
  Json names = get_arg(ns, "cutlineNames");
  if (names.is_array() && !names.empty()) {
    candidates.assign(names.begin(), names.end());
  } else {
    for (const char* k : {"cutline1", "cutline2", "cutline3"}) candidates.push_back(get_arg(ns, k));
  }
  for (const Json& c : candidates) {
    if (!c.is_string()) continue;
    std::string t(strip(c.get<std::string>()));
    if (!t.empty()) o.cutline_names.push_back(t);
  }

  Json layers = get_arg(ns, "layers");
  if (blank(layers)) layers = Json::array();
  if (!layers.is_array()) throw TypeError("'layers' must be a list of objects, not '" + type_name_of(layers) + "'");
  std::vector<std::string> fixed;
  std::vector<std::string> fixed_named;  // distinct non-blank names marked fixed
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Json& entry = layers[i];
    // Names given as bare strings would lose which layer is the cut layer.
    if (!entry.is_object()) {
      throw TypeError("'layers' entry " + std::to_string(i) + " must be an object {\"name\", \"fixed\"}, not '" +
                      type_name_of(entry) + "'");
    }
    Json n = get_arg(entry, "name", Json(""));
    std::string name(strip(as_text(n)));
    // A name listed twice would give two layers that print the same parts twice.
    if (!name.empty() && std::find(o.layers.begin(), o.layers.end(), name) == o.layers.end()) o.layers.push_back(name);
    if (read_switch(get_arg(entry, "fixed"), "fixed")) {
      fixed.push_back(name);
      if (!name.empty() && std::find(fixed_named.begin(), fixed_named.end(), name) == fixed_named.end())
        fixed_named.push_back(name);
    }
  }
  // The cut file has one cut layer: a second fixed layer would be dropped
  // without a word, its art printed or its cut lost.
  if (fixed_named.size() > 1) {
    std::string names;
    for (const std::string& n : fixed_named) names += (names.empty() ? "'" : ", '") + n + "'";
    throw ValueError("layers: 칼선 레이어(fixed: true)는 하나만 둘 수 있음: " + names);
  }
  if (o.layers.empty()) o.layers = {o.cutline_names.empty() ? kDieCutSpot : o.cutline_names.front(), "Design"};
  o.cut_layer = (!fixed.empty() && std::find(o.layers.begin(), o.layers.end(), fixed.front()) != o.layers.end())
                    ? fixed.front()
                    : o.layers.front();
  if (o.cutline_names.empty()) o.cutline_names = {o.cut_layer};

  Json mode = get_arg(ns, "cutWidthMode");
  if (mode.is_string() && (mode.get<std::string>() == "custom" || mode.get<std::string>() == "original")) {
    o.cut_width_mode = mode.get<std::string>();
  }
  std::optional<double> width = as_float(get_arg(ns, "cutWidthMm"));
  // Zero, negative or unreadable: hairline. Anything else must be a width a
  // laser file can carry (inf or 1e300 would be written into it).
  if (width && !(*width <= 0)) require_number_range(*width, "cutWidthMm", 0.0, kMaxCutWidthMm);
  o.cut_width_mm = (width && *width > 0) ? *width : HAIRLINE_MM;

  Json rgb = get_arg(ns, "cutRgb");
  if (!rgb.is_object()) rgb = Json::object();
  o.cut_rgb = {channel(rgb, "r", o.cut_rgb[0]), channel(rgb, "g", o.cut_rgb[1]), channel(rgb, "b", o.cut_rgb[2])};

  Json sel = get_arg(ns, "outputProfile");
  // A selection in another form (a bare path, a list) would silently give a
  // sheet without the output intent the user chose.
  if (is_truthy(sel) && !sel.is_object())
    throw TypeError("'outputProfile' must be an object {\"path\", \"sha256\"}, not '" + type_name_of(sel) + "'");
  if (!sel.is_object()) sel = Json::object();

  o.cut_pdf_marks = read_switch(get_arg(ns, "cutPdfRegisterMarks"), "cutPdfRegisterMarks", true);
  o.white_under_enabled = read_switch(get_arg(ns, "whiteUnderEnabled"), "whiteUnderEnabled");
  Json size = get_arg(ns, "whiteUnderSize");
  if (!blank(size)) {
    std::optional<double> s = as_float(size);
    if (!s) throw ValueError("whiteUnderSize: could not convert string to float: " + quote_text(as_text(size)));
    // A negative size gives no white, nan or inf no disc at all, a huge one
    // white under the whole sheet; the print page checks the white against
    // the marks and the page as well.
    if (o.white_under_enabled && !(*s > 0 && *s <= kMaxWhiteUnderMm)) {
      throw ValueError("whiteUnderSize must be above 0 and at most " + format_float(kMaxWhiteUnderMm) + " mm, not " +
                       format_float(*s));
    }
    o.white_under_size_mm = *s;
  }
  Json spot = get_arg(ns, "whiteUnderSpotName");
  const std::string spot_name = blank(spot) ? std::string() : std::string(strip(as_text(spot)));
  if (!spot_name.empty()) o.white_under_spot_name = spot_name;
  // A process or reserved name would paint the white in process ink (Black)
  // or on every plate (All).
  if (o.white_under_enabled) {
    check_spot_name("whiteUnderSpotName", o.white_under_spot_name);
    pdf::require_name_length(o.white_under_spot_name, "whiteUnderSpotName");
    // White painted in a cut spot colour would be taken for a cut line.
    CutNames cuts;
    for (const std::string& n : o.cutline_names) cuts.add(n);
    cuts.add(o.cut_layer);
    if (cuts.contains(o.white_under_spot_name)) {
      throw ValueError("whiteUnderSpotName: 칼선 이름이라 화이트 별색으로 쓸 수 없음: " + o.white_under_spot_name);
    }
  }
  o.white_under_overprint = read_switch(get_arg(ns, "whiteUnderOverprint"), "whiteUnderOverprint", true);

  auto sel_text = [&](const char* key) {
    Json v = get_arg(sel, key);
    return blank(v) ? std::string() : as_text(v);
  };
  o.output_profile_path = sel_text("path");
  o.output_profile_sha256 = ascii_lower(sel_text("sha256"));
  o.output_profile_description = std::string(strip(sel_text("description")));
  Json srgb = get_arg(ns, "srgbProfilePath");
  o.srgb_profile_path = blank(srgb) ? std::string() : as_text(srgb);
  return o;
}

std::optional<double> FinalizeOptions::cut_width_pt() const {
  if (cut_width_mode == "original") return std::nullopt;
  if (cut_width_mode == "hairline") return HAIRLINE_MM * kPointsPerMm;
  return cut_width_mm * kPointsPerMm;
}

std::span<const settings::Member<FinalizeOptions>> FinalizeOptions::fields() {
  // The request's own names and rules are from_settings'; these are the
  // record's names.
  using O = FinalizeOptions;
  using settings::written;
  static const settings::Member<O> table[] = {
      written("layers", &O::layers),
      written("cut_layer", &O::cut_layer),
      written("cutline_names", &O::cutline_names),
      written("cut_width_mode", &O::cut_width_mode),
      written("cut_width_mm", &O::cut_width_mm),
      written("cut_rgb", &O::cut_rgb),
      written("cut_pdf_marks", &O::cut_pdf_marks),
      written("white_under_enabled", &O::white_under_enabled),
      written("white_under_size_mm", &O::white_under_size_mm),
      written("white_under_spot_name", &O::white_under_spot_name),
      written("white_under_overprint", &O::white_under_overprint),
      written("output_profile_path", &O::output_profile_path),
      written("output_profile_sha256", &O::output_profile_sha256),
      written("output_profile_description", &O::output_profile_description),
      written("srgb_profile_path", &O::srgb_profile_path),
  };
  return table;
}

Json FinalizeOptions::to_json() const { return settings::to_json(fields(), *this); }

void log_parts(const std::vector<std::string>& parts) {
  std::string line = LOG_TAG;
  for (const std::string& p : parts) line += " " + p;
  log_line(line);
}

}  // namespace quorvane::production::finishing
