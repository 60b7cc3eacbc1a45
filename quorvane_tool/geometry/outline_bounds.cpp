/*
 * Formats the rejected coordinate and the shared limit into one message; it does not test the
 * value itself.
 */
#include "quorvane_tool/geometry/outline_bounds.hpp"

#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane::geometry {

std::string outline_bound_message(double offending) {
  return "outline coordinate " + format_float(offending) + " is beyond the limit of ±" +
         format_float(kMaxOutlineCoordinate) + " units";
}

}  // namespace quorvane::geometry
