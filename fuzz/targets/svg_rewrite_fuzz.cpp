// A whole SVG file through the flattener's rewrite.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

QV_FUZZ_TARGET(svg_rewrite) {
  namespace fs = std::filesystem;
  // The initialiser runs once per process, so init_xml comes before the first file is read and
  // later runs reuse the folder.
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    return quorvane::fuzz::scratch_folder("svg_rewrite");
  }();
  const fs::path in = dir / "in.svg";
  if (!quorvane::fuzz::write_input(in, data, size)) return 0;
  quorvane::convert_pdf_svg_flatten::FlattenOptions options;
  // A name of its own, so that the rewritten file does not land on the input it was made from.
  options.output_path = dir / "out.svg";
  options.offset = 0.5;
  try {
    quorvane::convert_pdf_svg_flatten::flatten_svg_paths(in, options);
  } catch (const std::exception&) {
    // OSError and ParseError are the documented failures.
  }
  return 0;
}
