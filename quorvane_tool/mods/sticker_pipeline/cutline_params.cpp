// The cut-line parameters of a pipeline request: one set, built once, shared
// by every cut-line task.

#include "quorvane_tool/mods/sticker_pipeline/cutline_params.hpp"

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
#include "quorvane_tool/production/cutline/cutline_settings.hpp"

namespace quorvane::sticker_pipeline {

namespace {

// Marked noreturn so callers can use it as the last step of a failing branch. The message quotes
// the caller's whole text, not the stripped body or the piece that failed.
[[noreturn]] void malformed(std::string_view text) {
  throw ValueError("malformed node or string: " + quote_text(text));
}

// A literal list or tuple of numbers written as text: the items, or a
// ValueError. A lone number, bare or in parentheses, is no sequence.
Json literal_numbers(std::string_view text) {
  // Brackets settle the question first, commas second. "[5]" gives one item, "(5,)" and "5, 6" are
  // sequences through their comma, while "5" and "(5)" reach the TypeError at the end.
  std::string_view body = strip(text);
  bool sequence = false;
  if (!body.empty() && (body.front() == '[' || body.front() == '(')) {
    char close = body.front() == '[' ? ']' : ')';
    if (body.size() < 2 || body.back() != close) malformed(text);
    sequence = body.front() == '[';
    body = strip(body.substr(1, body.size() - 2));
    // "[]" and "()" are valid and give an empty list, whereas a text that is blank without
    // brackets is malformed.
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
    // The lone value has already parsed, so its spelling only picks the type named in the message:
    // "5" is reported as int, "5.0" and "5e1" as float.
    bool real = pieces[0].find_first_of(".eE") != std::string_view::npos;
    throw TypeError(std::string("'") + (real ? "float" : "int") + "' object is not iterable");
  }
  return items;
}

// Hands back a reference to the very value it was given, so a caller passing a temporary must copy
// the result within the same expression, as cutline_params does.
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
    // Iterating an object yields its keys, so {"0": 1, "100": 2} contributes the texts "0" and
    // "100", which must then convert to numbers below.
    for (const auto& [key, _] : value.items()) items.push_back(key);
  } else {
    throw TypeError("'" + type_name_of(value) + "' object is not iterable");
  }
  Json out = Json::array();
  // Every accepted form passes through to_number here, so one item that does not convert rejects
  // the whole colour.
  for (const Json& item : items) out.push_back(to_number(item));
  return out;
}

Json cutline_params(const Json& args) {
  // Both options are taken as copies, which lets the profile paths be written into cut without
  // changing the caller's request.
  Json cut = require_object(get_arg(args, "cutline_option", Json::object()), "cutline_option");
  Json kiss =
      require_object(get_arg(args, "kiss_cut_option", Json::object()), "kiss_cut_option");
  // The request's profile paths win over those of the options.
  if (Json icc = get_arg(args, "iccFilePath"); is_truthy(icc)) cut["cmyk_icc_path"] = icc;
  if (Json srgb = get_arg(args, "sRGBPath"); is_truthy(srgb)) cut["srgb_icc_path"] = srgb;

  // Runs after the profile paths are in place, since it reads them from cut. colour_list is passed
  // in so that colours here follow the same rules as the kiss-cut colour below.
  Json p = production::cutline::cutline_settings::read_option(cut, production::cutline::cutline_settings::kSticker, colour_list);

  // With the switch off, only kiss_cut_enabled is set here; the other kiss-cut entries stay as
  // read_option left them, and the values in kiss_cut_option are not converted.
  bool kiss_on = read_switch(get_arg(kiss, "enabled"), "enabled");
  p["kiss_cut_enabled"] = kiss_on;
  if (kiss_on) {
    // The kiss-cut option names its settings without the prefix.
    auto setting = [&kiss](std::string_view key, std::string_view field) {
      const production::cutline::cutline_settings::Field& f = production::cutline::cutline_settings::field(field);
      // A key given in kiss_cut_option wins, then the field's sticker fallback if it has one, then
      // its general fallback.
      return get_arg(kiss, key, f.sticker_fallback ? *f.sticker_fallback : f.fallback);
    };
    double offset = to_number(setting("offset_mm", "kiss_cut_offset_mm"));
    p["kiss_cut_offset_mm"] = offset;
    p["kiss_cut_width_pt"] = to_number(setting("width_pt", "kiss_cut_width_pt"));
    Json name = setting("spot_color_name", "kiss_cut_spot_color_name");
    // A null or otherwise falsy name is stored as empty text instead of being passed through
    // text_form.
    p["kiss_cut_spot_color_name"] = is_truthy(name) ? text_form(name) : std::string();
    p["kiss_cut_spot_color_cmyk"] = colour_list(setting("spot_color_cmyk", "kiss_cut_spot_color_cmyk"));
    p["kiss_cut_layer_name"] = text_form(setting("layer_name", "kiss_cut_layer_name"));
    log_line("[sticker_pipeline:cutline] Kiss-cut ON: offset=" + format_float(offset) + "mm");
  }
  return p;
}

}  // namespace quorvane::sticker_pipeline
