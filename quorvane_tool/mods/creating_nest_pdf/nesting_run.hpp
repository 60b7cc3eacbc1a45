#pragma once
// The run of one nesting request: its paths, the sheet, and the answer of an
// incomplete sheet.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"

namespace quorvane::creating_nest_pdf {

// 0 when the sheet was written, 1 otherwise (every failure is logged).
int process_nesting(const NestingParams& params);

// The nesting-result SVG (nested_result.svg when it is a regular file, else
// none) and the output path (nested.pdf) of a run. ValueError for an id that
// is no plain name.
std::pair<std::optional<std::filesystem::path>, std::filesystem::path> guess_paths(
    const std::string& process_id, const std::filesystem::path& hotfolder);

// The answer of a sheet that lacks parts, has marks over parts, parts off
// the page or cut lines off their outlines: one JSON object (success false,
// files, placed, skipped, failed, error, left_off, under_marks, off_sheet,
// off_outline). `files` is empty when nothing
// was written (finishing of an incomplete sheet).
Json incomplete_sheet_answer(const CompositionReport& report,
                             const std::filesystem::path& out_pdf_path);

}  // namespace quorvane::creating_nest_pdf
