#pragma once
// The cut-line settings: one table of the fields a cut-line request carries,
// each bound to its member of CutlineParams, whose initialisers are the
// defaults. Read by the cut-line job runner (from its `option` object) and by
// the sticker pipeline (from `cutline_option`), passed on by the worker as
// the generator's keywords, filled into CutlineParams by the generator and
// written into the job summary.

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::production::cutline::cutline_settings {

// The option readers, as bits: which of them take a field from the request.
enum Reader : unsigned { kJobRunner = 1u, kSticker = 2u };

using Member = settings::Member<production::cutline::CutlineParams>;

struct Field {
  // `name` and `fallback` are the field's own, for readers whose error names
  // the key or whose null reads as the default (the switches).
  using Read = Json (*)(const Json& raw, std::string_view name, const Json& fallback);

  Field(Member member, Read read, unsigned readers, std::optional<Json> sticker_fallback = std::nullopt,
        bool to_generator = true)
      : member(std::move(member)), name(this->member.name), read(read),
        fallback(this->member.json(production::cutline::CutlineParams{})), readers(readers),
        sticker_fallback(std::move(sticker_fallback)), to_generator(to_generator) {}

  Member member;                         // the CutlineParams member it fills
  std::string_view name;
  Read read;                             // how a request option reads, as it is passed on
  Json fallback;                         // the default (CutlineParams'); the worker's too when absent
  unsigned readers = 0;                  // Reader bits
  std::optional<Json> sticker_fallback;  // the sticker pipeline's default where it differs
  bool to_generator = true;              // passed on by the worker as a keyword
};

// In the order of the settings object and of the generator's keywords.
const std::vector<Field>& fields();
// The field of that name; std::out_of_range for a name not in the table.
const Field& field(std::string_view name);
inline const Json& fallback(std::string_view name) { return field(name).fallback; }

// The settings `reader` takes from `option`, in table order. Colour lists
// (names ending in "_cmyk") go through `colour`, since the two readers parse
// them differently.
Json read_option(const Json& option, Reader reader, const std::function<Json(const Json& raw)>& colour);

// Fills `params` from the generator keywords in `kwargs` that name a setting
// (absent ones keep their value), in table order.
void fill(production::cutline::CutlineParams& params, const Json& kwargs);

// The summary's option record: these settings in this order.
inline constexpr std::string_view kSummaryFields[] = {
    "target_size_mm",  "dpi",           "offset_mm",      "create_pdf",        "spot_color_name",
    "cutline_width_pt", "png_layer_name", "cutline_layer_name", "mask_offset_mm"};

}  // namespace quorvane::production::cutline::cutline_settings
