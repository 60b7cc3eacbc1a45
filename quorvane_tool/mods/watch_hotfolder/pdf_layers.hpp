#pragma once
// The layers an inbox PDF declares.

#include <filesystem>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// The optional-content groups declared in /Root /OCProperties /OCGs of a PDF,
// as [{"name": ..., "index": position in /OCGs}], unnamed groups left out
// (their positions kept). Never throws: any error gives the empty list.
Json extract_pdf_ocg_layers(const fs::path& pdf_path);

}  // namespace quorvane::watch_hotfolder
