#pragma once
// Strict path simplification with polygon offset: the conversion type
// `simplify_path`.
//
// Walks queued/<job>/derived/svg/*.svg of a hot folder and rewrites every
// cut-line SVG whose <stem>_flattened.svg is missing or older into that
// flattened polygon SVG (the input of nesting), one file at a time on the
// calling thread. Progress goes to standard output, one "PYMSG " result line
// per converted or failed file, and "[SimplifyFail]" lines to standard error.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/simplify_path/simplify_defaults.hpp"

namespace quorvane::simplify_path {

struct HotfolderSettings {
  std::string hotfolder_path;  // empty: the working folder
  double bezier_samples = kDefaultBezierSamples;
  double line_epsilon = kDefaultLineEpsilon;
  std::int64_t decimals = kDefaultDecimals;
  bool remove_nested = kDefaultRemoveNested;
  double offset_px = kDefaultOffsetPx;
  double offset_k = kDefaultOffsetK;
  bool offset_adaptive = kDefaultOffsetAdaptive;
};

// The run. Returns 0 when every source was converted or passed over fresh,
// or some failed; 1 when the queue folder is missing or every source failed.
// A source that fails loses its older flattened file, so nesting never takes
// an outdated polygon for it. ValueError for a negative line_epsilon (before
// anything is read); errors listing the queue pass through.
int process_hotfolder(const HotfolderSettings& settings);

// Writes "PYMSG " + obj (", " and ": ", non-ASCII as itself) in one write,
// then flushes; never throws.
void emit_pymsg(const Json& obj);

// Binds a call of the entry: positional and keyword arguments in the order
// hotfolder_path, bezier_samples, line_epsilon, decimals, remove_nested,
// offset_px, offset_k, offset_adaptive. TypeError as for a keyword call.
HotfolderSettings bind_hotfolder_call(const Call& call);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read and passed on.
using RequestSetting = settings::RequestMember<HotfolderSettings>;
std::span<const RequestSetting> request_settings();
}  // namespace quorvane::simplify_path
