#pragma once
// The finalization driver: the settings check, the finished set of one run
// (print PDF, laser cut PDF, preview) and the removal of earlier outputs.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/finishing/options.hpp"

namespace quorvane::production::finishing {

// The name of the run id in the /Info of the finished PDFs.
inline constexpr const char* RUN_ID_KEY = "/QuorvaneRunId";

// What a finishing run needs before it builds anything: the CMYK output
// profile (required; its bytes), the sRGB profile (its path) and layer names
// that can be output. Fails with the first reason found; with `name_keys`
// its message starts with the request's key ("outputProfile: ...").
struct UsableSettings {
  std::string output_profile;
  std::string srgb_path;
};
UsableSettings check_usable_settings(const FinalizeOptions& opts, bool name_keys = false);

// The staged files of one finishing run, each written and flushed to disk,
// waiting for their caller: commit() renames them over their targets
// together, discard() removes them, and a set left with neither is removed
// when it goes, so a caller that fails after staging keeps the earlier set.
// Move-only; an empty set (default, moved from, committed or discarded)
// holds nothing.
class FinishedSet {
 public:
  struct Files;

  FinishedSet() noexcept;
  explicit FinishedSet(std::unique_ptr<Files> files) noexcept;
  FinishedSet(FinishedSet&& other) noexcept;
  FinishedSet& operator=(FinishedSet&& other) noexcept;
  FinishedSet(const FinishedSet&) = delete;
  FinishedSet& operator=(const FinishedSet&) = delete;
  ~FinishedSet();

  // Renames the set over its targets (print, cut, preview; an older preview
  // is removed when the run made none). ValueError when the set holds
  // nothing; a rename that fails removes what is left staged.
  void commit();
  // Removes the staged files; the targets stay as they were.
  void discard() noexcept;
  // True while the set holds staged files.
  explicit operator bool() const noexcept { return files_ != nullptr; }

 private:
  std::unique_ptr<Files> files_;
};

// A finishing run whose files wait for the caller: the finalize report and
// the staged set.
struct StagedOutputs {
  Json report;
  FinishedSet set;
};

// The finalization: print PDF, laser cut PDF and preview, checked. Every file
// is written under a temporary name and flushed to disk; nothing is renamed
// yet, so the caller renames the set (`set.commit()`) once its own part of
// the run (the summary) is written, and a failure before that leaves the
// targets as they were. One new run id is written into each file (RUN_ID_KEY
// in the PDFs' /Info, data-run-id on the preview) and answered as the
// report's "run_id", for the summary the caller writes last.
StagedOutputs stage_qv_outputs(QPDF& pdf, QPDFObjectHandle page, const FinalizeOptions& opts,
                               const std::filesystem::path& print_path, const std::filesystem::path& cut_path,
                               const std::string& title = "Quorvane nesting");

// stage_qv_outputs with the set renamed at once: a failure (a full disk
// included) leaves earlier outputs whole; an old preview this run does not
// replace is removed. Returns the finalize report.
Json save_qv_outputs(QPDF& pdf, QPDFObjectHandle page, const FinalizeOptions& opts,
                     const std::filesystem::path& print_path, const std::filesystem::path& cut_path,
                     const std::string& title = "Quorvane nesting");

// Removes nested_cut.pdf, the cut preview and nested.layers.json beside
// `out_pdf_path` when present: a plain sheet must not sit beside finishing
// outputs of an earlier run. Returns the names removed.
std::vector<std::string> remove_finishing_outputs(const std::filesystem::path& out_pdf_path);

}  // namespace quorvane::production::finishing
