#pragma once
// The program's one JSON value type. Objects keep their members in insertion
// order, as request arguments and result lines must.

#include <nlohmann/json.hpp>

#include "quorvane_tool/core/json_fwd.hpp"
