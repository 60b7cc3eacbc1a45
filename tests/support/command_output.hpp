#pragma once
// Runs an independent judge (xmllint, pdffonts, pdfimages, pdfinfo) and
// returns what it printed on both streams, followed by "\nrc=<exit status>".

#include <string>

namespace quorvane::testing {

std::string command_output(const std::string& command);

}  // namespace quorvane::testing
