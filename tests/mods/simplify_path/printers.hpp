#pragma once
// Readable failure messages for paths and points (gtest finds these by name).

#include <ostream>

#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/mods/simplify_path/path_commands.hpp"

namespace quorvane::simplify_path {

inline void PrintTo(const PathCommand& c, std::ostream* os) {
  *os << c.cmd;
  for (double v : c.params) *os << ' ' << v;
}

}  // namespace quorvane::simplify_path

namespace quorvane::geometry {

inline void PrintTo(const Point& p, std::ostream* os) { *os << '(' << p.x << ", " << p.y << ')'; }

}  // namespace quorvane::geometry
