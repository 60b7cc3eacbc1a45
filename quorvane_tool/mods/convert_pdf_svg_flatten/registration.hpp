#pragma once
// The request side of the SVG flattener: binding its settings, the entry
// `svg_flatten`, the handler of conversion type `convert_pdf_svg_flatten` and
// the registration.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"

namespace quorvane::convert_pdf_svg_flatten {

// Binds a settings object by name to FlattenRunParams, as keyword arguments
// bind: TypeError for a key the runner lacks, a missing `hotfolder`, or a
// value of a kind the parameter cannot take.
FlattenRunParams bind_flatten_params(const Json& params);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read and passed on.
std::span<const settings::RequestMember<FlattenRunParams>> flatten_request_settings();

// The entry: binds `params` and runs the runner. 0 when the run ends
// normally; 1 on a binding error ("함수 호출 오류: ..."), any other error
// ("알 수 없는 오류 발생: ..."), or a run whose outcome is Failed. Interrupt and
// ExitRequest pass through.
int svg_flatten(const Json& params);

// The same for settings already read: the runner, its errors told as above.
int run_svg_flatten(const FlattenRunParams& params);

// The handler of conversion type "convert_pdf_svg_flatten": reads the request
// once and runs `step` (run_svg_flatten; a test passes a stand-in) with it.
using FlattenStep = std::function<int(const FlattenRunParams&)>;
ConvertFn convert_pdf_svg_flatten_handler(FlattenStep step = run_svg_flatten);

// Registers module quorvane_tool.mods.convert_pdf_svg_flatten with entry
// `svg_flatten`: positional args [settings object], no keywords; returns the
// exit code as an integer.
void register_convert_pdf_svg_flatten(ModuleRegistry& registry);

}  // namespace quorvane::convert_pdf_svg_flatten
