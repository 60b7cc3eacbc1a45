#pragma once
// The offset calculator: the conversion type `calculate_offset_pos`.
//
// For every part of a nesting run placed by transforms (a polygon of
// nested_result.svg with an id, under groups or with its own transform), how
// far the part's cut
// outline lies from the corner of the page the composition places for it
// once both are turned by the part's rotation, in points. The offsets go to
// processing/nesting/<id>/
// offset.json (indent 4, non-ASCII escaped, replaced atomically), where the
// nested sheet composition applies them. Progress goes to standard output as
// plain lines; the one PYMSG line ("PYMSG Saved to: <path> ---") carries no
// JSON.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane_tool/svg/cutline_meta.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/offset_calc.hpp"

namespace quorvane::calculate_offset_pos {

// The run. Returns 0 after offset.json was written, and also when the
// nesting result was read and holds no rotated part (a stale offset.json is
// then removed); null when the nesting result is missing or unreadable; 1
// when offset.json cannot be written or removed ("[Error] Saving JSON:
// ..."). Throws ValueError for a nesting id that is no plain folder name.
Json process_offset(const std::string& hotfolder, const std::string& nesting_uuid);

// What the run takes: the hot folder and the nesting run's id.
struct OffsetSettings {
  std::string hotfolder;
  std::string nesting_uuid;
};

// The run for `settings`, as above.
Json process_offset(const OffsetSettings& settings);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<OffsetSettings>;
std::span<const RequestSetting> request_settings();

}  // namespace quorvane::calculate_offset_pos
