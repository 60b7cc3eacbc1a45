// The host's nesting result as the nested-sheet composition reads it: the
// placed parts, with and without the warnings of the composition, and the
// sheet's viewBox.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"

QV_FUZZ_TARGET(nest_result_parts) {
  namespace fs = std::filesystem;
  using namespace quorvane::creating_nest_pdf;
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    return quorvane::fuzz::scratch_folder("nest_result_parts");
  }();
  const fs::path in = dir / "nested_result.svg";
  if (!quorvane::fuzz::write_input(in, data, size)) return 0;
  const quorvane::fuzz::QuietOutput quiet;
  try {
    std::vector<std::string> warnings;
    parse_svg_nesting(in, &warnings);
  } catch (const std::exception&) {
    // OSError, ParseError and ValueError are the documented failures.
  }
  try {
    parse_svg_nesting(in);
    parse_viewbox(in);
  } catch (const std::exception&) {
  }
  return 0;
}
