/*
 * Turns a nest PDF into a production PDF and reports on the result. The build checks the colour
 * profiles first, then rebuilds the page, prunes its resources, applies default RGB and writes the
 * metadata, all on the open document. Only then is it saved, and the saved file is opened again
 * for inspection. Whether an output profile was loaded decides the output intent, the PDF/X
 * entries and the PDF/X check together, so these cannot disagree.
 */
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::production::sticker_production {
namespace {

namespace fs = std::filesystem;

const char* kCreator = "Quorvane Bridge";
const char* kProducer = "Quorvane Bridge (pikepdf)";

}  // namespace

// Fixes the producer to the string write_metadata also puts into the document information, so the
// two places agree.
std::string production_xmp_packet(const std::string& title, const std::string& xmp_date, const std::string& document_id,
                                  bool pdfx) {
  return pdf::xmp_packet(title, xmp_date, document_id, kProducer, pdfx);
}

Json write_metadata(QPDF& pdf, QPDFObjectHandle page, const std::string& title, const std::optional<std::string>& profile,
                    const std::string& description, std::optional<pdf::DateTime> now) {
  // One time stamp serves both information dates and the XMP packet, which therefore match.
  // Passing now fixes the dates, but the document id is still new on every call.
  const pdf::DateTime stamp = now ? *now : pdf::local_now();
  // An existing trim box is kept. Otherwise the media box becomes the trim box, and a missing or
  // malformed one throws rather than leaving the page without.
  if (!page.hasKey("/TrimBox")) {
    QPDFObjectHandle media = page.getKey("/MediaBox");
    if (!media.isArray()) throw KeyError("/MediaBox");
    std::vector<QPDFObjectHandle> items;
    for (auto& v : media.getArrayAsVector()) {
      auto n = pdf::pdf_number(v);
      if (!n) throw ValueError("MediaBox entry is no number: " + v.unparse());
      items.push_back(pdf::real(*n));
    }
    page.replaceKey("/TrimBox", pdf::array_of(items));
  }
  QPDFObjectHandle root = pdf.getRoot();
  // Removed even when no profile is given, so that an output intent or PDF/X claim of the input
  // does not survive into the new file.
  root.removeKey("/OutputIntents");
  root.removeKey("/Metadata");
  Json summary = {{"output_intent", nullptr}};
  if (profile) summary["output_intent"] = pdf::add_output_intent(pdf, *profile, description);

  const std::string date = pdf::pdf_date(stamp);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  // getKeys returns a set of its own, so removing entries during the loop is fine. Clearing the
  // dictionary drops the input's entries, including a PDF/X version that would otherwise remain
  // when no profile is set.
  for (const auto& k : info.getKeys()) info.removeKey(k);
  info.replaceKey("/Title", pdf::text(title));
  info.replaceKey("/Creator", pdf::text(kCreator));
  info.replaceKey("/Producer", pdf::text(kProducer));
  info.replaceKey("/CreationDate", pdf::text(date));
  info.replaceKey("/ModDate", pdf::text(date));
  info.replaceKey("/Trapped", pdf::name("/False"));
  if (profile) info.replaceKey("/GTS_PDFXVersion", pdf::text("PDF/X-4"));

  const std::string packet = production_xmp_packet(title, pdf::xmp_date(stamp), pdf::new_document_id(), profile.has_value());
  auto meta = QPDFObjectHandle::newStream(&pdf, packet);
  meta.getDict().replaceKey("/Type", pdf::name("/Metadata"));
  meta.getDict().replaceKey("/Subtype", pdf::name("/XML"));
  root.replaceKey("/Metadata", meta);
  return summary;
}

Json build_sticker_production_pdf(const std::string& input_path, const std::string& output_path,
                                  const ProductionOptions& opts) {
  // Done before the input is opened, so an unusable profile ends the run with nothing written.
  const std::string srgb_path = pdf::check_srgb_profile(opts.srgb_profile_path);
  std::optional<std::string> profile;
  std::string profile_note = "없음 — OutputIntent·PDF/X 선언 없이 출력";
  if (!opts.output_profile_path.empty()) {
    // A selected profile that fails its check fails the run: the file must
    // not go out without the PDF/X identification the user asked for.
    profile = pdf::load_cmyk_profile(opts.output_profile_path, opts.output_profile_sha256);
    profile_note = opts.output_profile_description;
  }

  Json report;
  {
    // The block releases the source document before the result is opened below.
    std::shared_ptr<QPDF> doc = pdf::open_document(input_path);
    if (doc->getAllPages().empty()) throw ValueError("PDF has no pages");
    NestContext ctx;
    report = build_production_page(*doc, opts, ctx);
    QPDFObjectHandle page = doc->getAllPages().front();
    // Pruning follows the rebuild, so resources are judged by the page's new content.
    report["pruned"] = pdf::prune_unused_resources(*doc, page);
    report["default_rgb"] = pdf::apply_default_rgb(*doc, page, srgb_path);
    report["output_intent"] = write_metadata(*doc, page, opts.title, profile, opts.output_profile_description);
    report["output_profile"] = profile_note;
    const fs::path out(output_path);
    // A bare file name has an empty parent path and needs no directory.
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    // An exclusive temporary beside the output, renamed over it when
    // complete and removed when the save fails.
    pdf::SaveOptions save;
    save.min_version = "1.6";  // never forced lower: a 1.7 input keeps its features' version
    pdf::save_atomic(*doc, out, save);
  }
  {
    std::shared_ptr<QPDF> saved = pdf::open_document(output_path);
    report["inspect"] = inspect_production(*saved);
    if (profile) {
      // An empty array means the check ran and found nothing; null means there was no profile and
      // so no check.
      Json issues = Json::array();
      for (const auto& i : pdf::check_pdfx4(*saved)) issues.push_back(i);
      report["pdfx4_issues"] = issues;
    } else {
      report["pdfx4_issues"] = nullptr;
    }
  }
  for (const auto& w : report["warnings"]) log_production({"경고:", w.get<std::string>()});
  if (report["pdfx4_issues"].is_array())
    for (const auto& i : report["pdfx4_issues"]) log_production({"PDF/X-4 점검:", i.get<std::string>()});
  return report;
}

}  // namespace quorvane::production::sticker_production
