#pragma once
// The bins of one nesting result written as PDF files.

#include <filesystem>
#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::nest_pdf {

// Writes the bins of `nesting_result` into `output_dir` (made when missing)
// as <job id>_bin_<bin key>.pdf and prints the result line.
int create_nested_pdf_v2(const Json& nesting_result, const std::filesystem::path& output_dir,
                         const std::filesystem::path& hotfolder_base, const std::string& job_id = "");

}  // namespace quorvane::nest_pdf
