#pragma once
// The finishing steps the nested sheet hands its page to: the finishing
// library's functions (production/finishing), replaceable while a test of
// the sheet alone runs.

#include <filesystem>
#include <functional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json_fwd.hpp"

namespace quorvane::creating_nest_pdf {

struct FinishingSteps {
  // The request's `finalize` settings checked before anything is composed.
  std::function<void(const Json& settings)> check_settings;
  // The print PDF, cut PDF and preview of `page`, staged and not yet renamed:
  // the finishing report, whose "commit_token" names the staged set.
  std::function<Json(QPDF& pdf, QPDFObjectHandle page, const Json& settings,
                     const std::filesystem::path& print_path, const std::filesystem::path& cut_path)>
      save_staged;
  std::function<void(const std::string& token)> commit;
  std::function<void(const std::string& token)> discard;
};

// The finishing library's steps.
FinishingSteps library_finishing_steps();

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
