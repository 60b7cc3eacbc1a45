// A whole SVG file through the flattener's rewrite.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <unistd.h>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

QV_FUZZ_TARGET(svg_rewrite) {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qv_fuzz_svg_rewrite_" + std::to_string(::getpid()));
    fs::create_directories(d);
    quorvane::xml::init_xml();
    return d;
  }();
  const fs::path in = dir / "in.svg";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  quorvane::flatten::FlattenOptions options;
  options.output_path = dir / "out.svg";
  options.offset = 0.5;
  try {
    quorvane::flatten::flatten_svg_paths(in, options);
  } catch (const std::exception&) {
    // OSError and ParseError are the documented failures.
  }
  return 0;
}
