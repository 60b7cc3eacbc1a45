#pragma once
// The program's one JSON value type. Objects keep their members in insertion
// order, as request arguments and result lines must.

#include <nlohmann/json.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;

}  // namespace quorvane
