#pragma once
// The request side of the nested sheet: the request's settings, the handler of
// conversion type `creating_nest_pdf` and the registration.

#include <functional>
#include <span>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nesting_run.hpp"

namespace quorvane::creating_nest_pdf {

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<NestingParams>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "creating_nest_pdf": reads the request once
// and runs `step` (process_nesting; a test passes a stand-in) with it.
using NestingStep = std::function<int(const NestingParams&)>;
ConvertFn creating_nest_pdf_handler(NestingStep step = process_nesting);

void register_creating_nest_pdf(ModuleRegistry& registry);

}  // namespace quorvane::creating_nest_pdf
