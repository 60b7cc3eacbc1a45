#pragma once
// The finishing steps the nested sheet hands its page to: the finishing
// library's functions (production/finishing), replaceable while a test of
// the sheet alone runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json_fwd.hpp"
#include "quorvane_tool/production/finishing/driver.hpp"

namespace quorvane::pdf {
class SourceDocuments;
}

namespace quorvane::creating_nest_pdf {

struct FinishingSteps {
  // The request's `finalize` settings checked before anything is composed.
  std::function<void(const Json& settings)> check_settings;
  // The print PDF, cut PDF and preview of `page`, staged and not yet renamed:
  // the finishing report and the staged set (empty when nothing waits).
  std::function<production::finishing::StagedOutputs(QPDF& pdf, QPDFObjectHandle page, const Json& settings,
                                                 const std::filesystem::path& print_path,
                                                 const std::filesystem::path& cut_path)>
      save_staged;
};

// The finishing library's steps.
FinishingSteps library_finishing_steps();

// Throws the reason a finishing run with `finalize` does not start: checked
// before anything is composed, so a setting that cannot be used fails the
// request at once.
void check_finishing_settings(const Json& finalize);

struct CompositionParams;  // creating_nest_pdf.hpp

// Hands the composed sheet `doc` to the finishing steps and commits the
// finished set with its summary (sheet_finishing.cpp).
void finish_sheet(pdf::SourceDocuments& sources, const std::shared_ptr<QPDF>& doc,
                  const CompositionParams& p);

// Puts `steps` in place of the steps the sheet uses until it ends.
class ScopedFinishingSteps {
 public:
  explicit ScopedFinishingSteps(FinishingSteps steps);
  ~ScopedFinishingSteps();
  ScopedFinishingSteps(const ScopedFinishingSteps&) = delete;
  ScopedFinishingSteps& operator=(const ScopedFinishingSteps&) = delete;

 private:
  FinishingSteps previous_;
};

}  // namespace quorvane::creating_nest_pdf
