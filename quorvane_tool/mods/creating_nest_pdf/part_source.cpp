/*
 * Turns the source id of a placed part into its PDF path, the job id its derived files carry and a
 * flag for a usable PDF.
 */
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

PartSource resolve_part_source(std::string_view src_path, const fs::path& hot_root,
                               const nesting::CopyOrigins& copies) {
  PartSource out;
  out.id = nesting::part_source_id(src_path);
  const bool is_path = nesting::is_path_source(out.id);
  const std::string& origin = is_path ? out.id : copies.origin_of(out.id);
  out.pdf = nesting::resolve_src_pdf_path(origin, hot_root);
  out.job_id = is_path ? out.pdf.parent_path().filename().string() : origin;
  std::error_code ec;
  // With the error_code overload, a failed status query reads as not found instead of throwing.
  out.found = fs::is_regular_file(out.pdf, ec) && nesting::is_inside(hot_root, out.pdf);
  return out;
}

}  // namespace quorvane::creating_nest_pdf
