#pragma once
// The generator's arguments: numbers in the form the caller gave, the
// parameters from keyword arguments, the keywords of an entry call.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::cutline {

// A number that log lines and the record show in the form the caller gave:
// 300 for an integer, 300.0 for a real.
struct FormNumber {
  double value = 0;
  bool integral = false;

  static FormNumber integer(std::int64_t v) { return {static_cast<double>(v), true}; }
  static FormNumber real(double v) { return {v, false}; }
  std::string text() const;
  Json json() const;
  friend bool operator==(const FormNumber&, const FormNumber&) = default;
};
// A request value as a FormNumber (the settings table's reader): an integer
// or a truth value is integral, anything else reads as a real.
void assign(FormNumber& out, const Json& v, std::string_view name);

struct CutlineParams;  // cutline_single.hpp

// The parameters from keyword arguments (a JSON object of the member names
// of CutlineParams; null for the optional ones means none). A missing image_path or
// output_svg_path, or an unknown name, throws TypeError; a value of the
// wrong kind throws the argument readers' errors.
CutlineParams cutline_params_from_kwargs(const Json& kwargs);

// The generator's keywords of an entry call: positional values bound to the
// parameter names in order (the two paths, then the cut-line settings), then
// the keywords; the binder's TypeError for a wrong call.
Json generator_keywords(const Json& args, const Json& kwargs);

// TypeError unless `kwargs` is an object of the generator's keywords.
void check_kwargs(const Json& kwargs);

}  // namespace quorvane::production::cutline
