// The production options read from a request record, and the checks of the
// cut and layer names.
#include "quorvane_tool/production/sticker_production/production_options.hpp"

#include <set>
#include <string>
#include <utility>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/spot_name.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/production/sticker_production/production_page.hpp"

namespace quorvane::production::sticker_production {
namespace {

// The value of `key` as text, `fallback` when it is missing or empty.
std::string text_or(const Json& d, std::string_view key, const std::string& fallback) {
  Json v = get_arg(d, key);
  if (!is_truthy(v)) return fallback;
  return v.is_string() ? v.get<std::string>() : text_form(v);
}

std::string trimmed(const std::string& s) { return std::string(strip(s)); }

}  // namespace

ProductionOptions ProductionOptions::from_payload(const Json& d) {
  if (!d.is_object()) throw TypeError("production options must be an object, not " + type_name_of(d));
  Json profile = get_arg(d, "output_profile");
  // A selection in another form (a bare path, a list) would silently give a
  // file without the output intent the user chose.
  if (is_truthy(profile) && !profile.is_object())
    throw ValueError("output_profile 은 {\"path\", \"sha256\", \"description\"} 객체여야 합니다: " + profile.dump());
  if (!profile.is_object()) profile = Json::object();
  Json layers = get_arg(d, "layer_names");
  if (!layers.is_object()) layers = Json::object();
  // The member initialisers are the defaults: a blank value keeps them.
  ProductionOptions o;
  o.die_name = trimmed(text_or(d, "die_name", o.die_name));
  o.kiss_name = trimmed(text_or(d, "kiss_name", o.kiss_name));
  if (text_or(d, "cut_mode", o.cut_mode) == "cmyk") o.cut_mode = "cmyk";
  o.include_kiss = read_switch(get_arg(d, "include_kiss"), "include_kiss", true);
  // A name that is blank once trimmed is no name either.
  auto layer_name = [&layers](std::string_view key, std::string& name) {
    std::string t = trimmed(text_or(layers, key, name));
    if (!t.empty()) name = std::move(t);
  };
  layer_name("image", o.image_layer);
  layer_name("register", o.register_layer);
  o.output_profile_path = text_or(profile, "path", o.output_profile_path);
  o.output_profile_sha256 = ascii_lower(text_or(profile, "sha256", o.output_profile_sha256));
  o.output_profile_description = trimmed(text_or(profile, "description", o.output_profile_description));
  o.srgb_profile_path = text_or(d, "srgb_profile_path", o.srgb_profile_path);
  o.title = text_or(d, "title", o.title);
  Json names = get_arg(d, "cut_names");
  if (!names.is_null()) {
    if (!names.is_array()) throw ValueError("cut_names 는 이름 목록이어야 합니다: " + names.dump());
    for (const Json& n : names) {
      if (!n.is_string()) throw ValueError("cut_names 는 이름 목록이어야 합니다: " + names.dump());
      if (!strip(n.get<std::string>()).empty()) o.cut_names.push_back(trimmed(n.get<std::string>()));
    }
  }
  return o;
}

void validate_cut_names(const ProductionOptions& opts, bool kiss_needed) {
  if (opts.die_name.empty()) throw ValueError("완칼 이름이 비어 있습니다.");
  if (kiss_needed && opts.kiss_name.empty()) throw ValueError("반칼 이름이 비어 있습니다.");
  if (kiss_needed && opts.die_name == opts.kiss_name) throw ValueError("완칼과 반칼 이름이 같습니다: " + opts.die_name);
  // Two layers of one name would share one group and lose a count.
  if (opts.image_layer == opts.register_layer)
    throw ValueError("이미지 레이어와 돔보 레이어 이름이 같습니다: " + opts.image_layer);
  const std::set<std::string> others = {opts.image_layer, opts.register_layer};
  const std::pair<std::string, std::string> names[] = {{"완칼", opts.die_name},
                                                       {"반칼", kiss_needed ? opts.kiss_name : std::string()}};
  for (const auto& [label, name] : names) {
    if (name.empty()) continue;
    if (others.count(name)) throw ValueError(label + " 이름이 돔보·이미지 레이어 이름과 같습니다: " + name);
    if (opts.cut_mode == "spot") check_spot_name(label, name);
  }
}

void validate_names_before_page(const ProductionOptions& opts) {
  if (opts.die_name.empty()) throw ValueError("완칼 이름이 비어 있습니다.");
  if (opts.include_kiss && opts.die_name == opts.kiss_name)
    throw ValueError("완칼과 반칼 이름이 같습니다: " + opts.die_name);
}

}  // namespace quorvane::production::sticker_production
