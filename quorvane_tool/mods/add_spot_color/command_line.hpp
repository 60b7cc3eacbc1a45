#pragma once
// The CMYK text of the stand-alone command line: "C,M,Y,K" as four ink
// fractions from 0 to 1.

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::add_spot_color {

// A value the command line refuses; `what()` is the message shown.
class ArgumentError : public Error {
 public:
  explicit ArgumentError(const std::string& message) : Error("ArgumentTypeError", message) {}
};

// ArgumentError with the four-pieces or the range message (NaN counts as out
// of range); ValueError for a piece that is no number.
std::vector<double> parse_cmyk(const std::string& text);

// The stand-alone command line (argv without the program name); returns the
// exit status: 0 done, 1 missing input or a failed rewrite, 2 refused arguments.
int main_cli(const std::vector<std::string>& args);

}  // namespace quorvane::add_spot_color
