#pragma once
// Request values that become one folder or file name under the hot folder
// (job id, uuid, process id, nesting id) must be a single plain name.

#include <string>
#include <string_view>

namespace quorvane {

// True for a non-empty name without '/', NUL or other control characters,
// and not "." or "..".
bool is_plain_name(std::string_view name);

// Returns `name` when it is a plain name; otherwise throws ValueError naming
// `what` ("job_id") and the refused value.
std::string require_plain_name(std::string_view name, std::string_view what);

}  // namespace quorvane
