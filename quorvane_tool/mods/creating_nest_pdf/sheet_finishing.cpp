// The nested sheet's finishing: the finishing library's steps (a test may
// put others in their place) and the finished set of a composed sheet, with
// its summary nested.layers.json.
#include "quorvane_tool/mods/creating_nest_pdf/sheet_finishing.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"
#include "quorvane_tool/production/finishing/driver.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

namespace {

// The process's finishing steps: the library's unless a test put others.
FinishingSteps& finishing_steps() {
  static FinishingSteps steps = library_finishing_steps();
  return steps;
}

}  // namespace

// The finishing step: the open sheet is handed to it (the sources stay
// open, since the print PDF is written from them); it writes the print PDF,
// the cut PDF and the preview and answers its report.
void finish_sheet(pdf::SourceDocuments& sources, const std::shared_ptr<QPDF>& doc,
                  const CompositionParams& p) {
  const fs::path dir = p.out_pdf_path.parent_path();
  const fs::path layers_json = dir / kNestedLayersJson;
  const fs::path cut_pdf = dir / kNestedCutPdf;
  const FinishingSteps& steps = finishing_steps();

  // The finishing writes its three files under temporary names and leaves
  // them staged; they are renamed, with the summary, only when the whole run
  // succeeded, so a failing run leaves the outputs of an earlier one whole;
  // nothing is deleted here.
  fs::create_directories(dir);
  const std::vector<QPDFObjectHandle> pages = doc->getAllPages();
  if (pages.empty()) throw ValueError("no page 0");
  // The set is dropped unless committed below: a failure from here on keeps
  // the earlier set.
  production::finishing::StagedOutputs staged = steps.save_staged(*doc, pages.front(), p.finalize, p.out_pdf_path, cut_pdf);
  const Json& report = staged.report;
  sources.close();
  if (!report.is_object()) throw RuntimeError("save_qv_outputs gave no report");

  auto member = [&](const char* key) { return report.value(key, Json()); };
  log_diagnostic("[finalize] 출력 인텐트: " + text_form(member("output_intent")) +
       " / sRGB: " + text_form(member("srgb_profile")));
  Json cut_summary = member("cut_pdf");
  if (cut_summary.is_object()) cut_summary.erase("summary");
  log_diagnostic("[finalize] 인쇄 레이어=" + text_form(member("display_order")) +
       " 배정=" + text_form(member("assign")) + " DefaultRGB=" + text_form(member("default_rgb")) +
       " 칼선PDF=" + text_form(cut_summary));
  log_diagnostic("[finalize] 인쇄 PDF 미사용 리소스 정리: " + text_form(member("pruned")));
  const Json pdfx4 = member("pdfx4_issues").is_array() ? member("pdfx4_issues") : Json::array();
  const Json seps =
      member("print_cut_separations").is_array() ? member("print_cut_separations") : Json::array();
  const Json cut_issues =
      member("cut_pdf_issues").is_array() ? member("cut_pdf_issues") : Json::array();
  if (!pdfx4.empty()) {
    log_diagnostic("[finalize] PDF/X-4 구조 점검 " + std::to_string(pdfx4.size()) +
         "건: " + text_form(pdfx4));
  }
  if (!seps.empty()) {
    Json first = Json::array();
    for (std::size_t i = 0; i < seps.size() && i < 10; ++i) first.push_back(seps[i]);
    log_diagnostic("[finalize] 인쇄 PDF 에 칼선 별색 남음 " + std::to_string(seps.size()) +
         "건: " + text_form(first));
  }
  if (!cut_issues.empty()) {
    log_diagnostic("[finalize] 칼선 PDF 점검 " + std::to_string(cut_issues.size()) +
         "건: " + text_form(cut_issues));
  }

  Json summary = Json::object();
  summary["version"] = 2;
  summary["cut_mode"] = "qv";
  Json layers = Json::array();
  for (const Json& pair :
       member("display_order").is_array() ? member("display_order") : Json::array()) {
    if (pair.is_array() && !pair.empty()) layers.push_back(pair[0]);
  }
  summary["layers"] = layers;
  summary["cut_pdf"] = cut_pdf.filename().string();
  summary["pdfx4_issues"] = pdfx4;
  summary["print_cut_separations"] = seps;
  summary["cut_pdf_issues"] = cut_issues;
  summary["output_intent"] = member("output_intent");
  const Json preview = member("cut_preview");
  summary["cut_preview"] =
      preview.is_object() && preview.contains("path") && preview["path"].is_string()
          ? Json(fs::path(preview["path"].get<std::string>()).filename().string())
          : Json();
  // What finishing kept as print by its rule and says so (text of a cut layer).
  const Json warnings = member("warnings");
  if (warnings.is_array() && !warnings.empty()) {
    summary["warnings"] = warnings;
    log_diagnostic("[finalize] 경고: " + text_form(warnings));
  }
  // Renamed last: the set is whole when each of its files carries this id.
  if (report.contains("run_id")) summary["run_id"] = report["run_id"];
  StagedFile summary_file(layers_json);
  summary_file.write(to_json(summary, JsonStyle{false, -1}));
  summary_file.finish();
  if (staged.set) staged.set.commit();
  summary_file.commit();
}

void check_finishing_settings(const Json& finalize) { finishing_steps().check_settings(finalize); }

FinishingSteps library_finishing_steps() {
  FinishingSteps steps;
  steps.check_settings = [](const Json& settings) {
    production::finishing::check_usable_settings(production::finishing::FinalizeOptions::from_settings(settings), true);
  };
  steps.save_staged = [](QPDF& pdf, QPDFObjectHandle page, const Json& settings, const fs::path& print_path,
                         const fs::path& cut_path) {
    return production::finishing::stage_qv_outputs(pdf, page, production::finishing::FinalizeOptions::from_settings(settings),
                                               print_path, cut_path, "Quorvane nesting");
  };
  return steps;
}

ScopedFinishingSteps::ScopedFinishingSteps(FinishingSteps steps) : previous_(std::move(finishing_steps())) {
  finishing_steps() = std::move(steps);
}

ScopedFinishingSteps::~ScopedFinishingSteps() { finishing_steps() = std::move(previous_); }

}  // namespace quorvane::creating_nest_pdf
