#pragma once
// The source of one placed part, from the source id the nesting result
// gives it (NestPart::src_path).

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane_tool/core/nest_source.hpp"

namespace quorvane::creating_nest_pdf {

struct PartSource {
  // The part's id: trimmed, a job id cut before its first "_", a path whole.
  // Offsets are keyed by it.
  std::string id;
  // The source PDF (resolve_src_pdf_path of the origin job for a copy).
  std::filesystem::path pdf;
  // The name the job's derived/svg files carry: the origin job id, or for a
  // path the name of the folder holding the PDF.
  std::string job_id;
  // The PDF is a regular file under the hot folder. When false the part is
  // left off the sheet ("warning: not found part pdf: " + pdf).
  bool found = false;
};

PartSource resolve_part_source(std::string_view src_path, const std::filesystem::path& hot_root,
                               const nesting::CopyOrigins& copies);

}  // namespace quorvane::creating_nest_pdf
