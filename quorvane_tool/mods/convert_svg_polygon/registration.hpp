#pragma once
// The request side of the polygon step: the request's settings, the handler of
// conversion type `svg_to_polygon` and the registration.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/polygon_job.hpp"

namespace quorvane::convert_svg_polygon {

// What the step takes from a conversion request: the job, its queued folder,
// the simplification tolerance and the samples per curve.
struct FolderSettings {
  std::string job_id;
  std::string queued_dir;
  double tolerance = kDefaultTolerance;
  std::int64_t num_samples = kDefaultNumSamples;
};

// The step for `settings`, as above (the system's processor count, no pool
// settings).
bool process_folder(const FolderSettings& settings);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<FolderSettings>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "svg_to_polygon": reads the request once
// and runs `step` (process_folder; a test passes a stand-in) with it.
using FolderStep = std::function<Json(const FolderSettings&)>;
ConvertFn svg_to_polygon_handler(FolderStep step);

// Registers module quorvane_tool.mods.convert_svg_polygon with the entries
// `process_folder` ([job_id, queued_dir, tolerance?, num_samples?,
// num_workers?] or keywords; returns the boolean) and `convert_single_svg`,
// and the worker function.
void register_convert_svg_polygon(ModuleRegistry& registry);

}  // namespace quorvane::convert_svg_polygon
