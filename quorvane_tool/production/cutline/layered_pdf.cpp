/*
 * Builds a one-page PDF that holds the image, the cut line and an optional kiss cut, each on its
 * own layer. The image samples, the page layout and the drawn cut pages are prepared in memory
 * first; the cut pages are documents of their own, whose forms are then copied into the output
 * document. Layers, page resources and colour profiles are added to that document before it is
 * saved in one step. Standard exceptions along the way are turned into a failed result record
 * instead of reaching the caller.
 */
#include "quorvane_tool/production/cutline/layered_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/flate.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"

namespace quorvane::production::cutline {

namespace fs = std::filesystem;
using pdf::array_of;
using pdf::integer;
using pdf::name;
using pdf::real;

namespace {

// Soft masks (1.4), optional content (1.5) and the rest of what the page uses
// are covered by 1.6.
constexpr const char* kMinimumPdfVersion = "1.6";

// ---- small helpers --------------------------------------------------------

bool path_exists(const std::string& path) {
  // With the error code overload, a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

// Turns image pixels into page coordinates, keeping order and count. An empty list stays empty, so
// an absent mask needs no special case.
PointList map_points(const PageLayout& layout, const PointList& pts) {
  PointList out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back(layout.to_pdf(p));
  return out;
}

// ---- the drawn forms and the output document ------------------------------

// `compressed`: the samples as flate_compress gives them.
QPDFObjectHandle image_stream(QPDF& doc, std::string compressed, int w, int h,
                              const char* colour_space) {
  // The data is stored as already compressed, so it must unpack to w × h samples of 8 bits per
  // channel of the given colour space: three channels for /DeviceRGB, one for /DeviceGray.
  auto img = pdf::new_flate_stream(doc, std::move(compressed));
  auto d = img.getDict();
  d.replaceKey("/Type", name("/XObject"));
  d.replaceKey("/Subtype", name("/Image"));
  d.replaceKey("/Width", integer(w));
  d.replaceKey("/Height", integer(h));
  d.replaceKey("/ColorSpace", name(colour_space));
  d.replaceKey("/BitsPerComponent", integer(8));
  return img;
}

// The path and the bytes are kept apart because an existing file may be empty: used is then set
// while data is empty, and the caller attaches no profile.
struct FoundProfile {
  std::optional<std::string> used;
  std::string data;
};

// The first candidate that exists, read whole; its content is not examined.
FoundProfile find_profile(const std::string& given, const std::vector<std::string>& fallbacks) {
  // The requested path comes first, the fallbacks after it in their order. A requested path that
  // does not exist gives way to the first fallback that does.
  std::vector<std::string> candidates;
  if (!given.empty()) candidates.push_back(given);
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  for (const auto& c : candidates) {
    if (path_exists(c)) return {c, read_file(c)};
  }
  return {};
}

}  // namespace

// ---- the entry ----------------------------------------------------------------

LayeredPdfResult create_pdf_with_layers(const LayeredPdfParams& p) {
  LayeredPdfResult result;
  result.output = p.output_pdf_path.string();
  try {
    // Phase one, in memory: image, page box, drawn cut pages.
    const std::string png_text = p.png_path.string();
    // A supplied image function takes precedence, and the file is read only without one. The
    // function may wait for a prefetch thread or rethrow its error, which the catch below records.
    CompressedImage image =
        p.image ? p.image() : compress_samples(decode_image_samples(read_file(png_text), png_text));
    const PageLayout layout = compute_page_layout(p);
    const PointList cutline_pdf = map_points(layout, p.cutline_coords);
    // The parent is empty for a bare file name, and then there is no folder to create.
    if (fs::path parent = p.output_pdf_path.parent_path(); !parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) throw OSError(parent.string(), ec.value());
    }
    const PointList mask_pdf = map_points(layout, p.mask_coords);
    // Kept in scope until the end of the try block, because streams copied from this document may
    // still draw on it when the output is saved.
    pdf::DrawnPage cut_page(
        draw_cut_page(layout, cutline_pdf, p.cutline_beziers, p.cutline_width_pt,
                      p.spot_color_name, p.spot_color_cmyk),
        "cut line");
    // A null pointer means no kiss cut; the third layer, its form and its resource names all
    // depend on it.
    std::unique_ptr<pdf::DrawnPage> kiss_page;
    if (!p.kiss_cut_coords.empty()) {
      kiss_page = std::make_unique<pdf::DrawnPage>(
          draw_cut_page(layout, map_points(layout, p.kiss_cut_coords), p.kiss_cut_beziers,
                        p.kiss_cut_width_pt, p.kiss_cut_spot_color_name,
                        p.kiss_cut_spot_color_cmyk),
          "kiss cut");
    }

    // Phase two: the output document.
    auto final_pdf = pdf::new_document();
    QPDF& doc = *final_pdf;

    // The two planes are most of the file: compressed before, side by side,
    // rather than by the writer one after the other.
    auto img = image_stream(doc, std::move(image.rgb), image.width, image.height, "/DeviceRGB");
    // Transparency goes in as a separate grey image of the same size, attached to the colour image
    // as its soft mask. The moves empty both planes of image, so only its width and height may be
    // used afterwards.
    auto smask = image_stream(doc, std::move(image.alpha), image.width, image.height, "/DeviceGray");
    img.getDict().replaceKey("/SMask", smask);

    // The order is fixed: index 0 is the image, 1 the cut line, 2 the kiss cut. The loop below
    // skips index 0 for that reason, and /oc0 to /oc2 are assigned by the same positions.
    std::vector<QPDFObjectHandle> ocgs{pdf::make_ocg(doc, p.png_layer_name),
                                       pdf::make_ocg(doc, p.cutline_layer_name)};
    if (kiss_page) ocgs.push_back(pdf::make_ocg(doc, p.kiss_cut_layer_name));
    // Read back as cut layers whatever the request named them.
    for (std::size_t i = 1; i < ocgs.size(); ++i) pdf::mark_cut_layer(ocgs[i]);
    pdf::set_oc_properties(doc, ocgs);

    auto cut_form = cut_page.form();
    std::optional<QPDFObjectHandle> kiss_form;
    if (kiss_page) kiss_form = kiss_page->form();

    check_page_size(layout.pdf_w_pt, layout.pdf_h_pt);
    std::string content;
    for (const auto& line : content_lines(layout, mask_pdf, kiss_form.has_value())) {
      // The line break keeps the last operator of one line from running into the next.
      if (!content.empty()) content += '\n';
      content += line;
    }
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox",
                    array_of({integer(0), integer(0), real(layout.pdf_w_pt), real(layout.pdf_h_pt)}));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));

    // The content stream refers to the image, forms and layers by these resource names, so a name
    // changed here must change in content_lines too.
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/ImgData", img);
    // The form belongs to another QPDF document and has to be copied before this one can refer to
    // it.
    xobjects.replaceKey("/Cut", doc.copyForeignObject(cut_form));
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/oc0", ocgs[0]);
    properties.replaceKey("/oc1", ocgs[1]);
    if (kiss_form) {
      xobjects.replaceKey("/KissCut", doc.copyForeignObject(*kiss_form));
      properties.replaceKey("/oc2", ocgs[2]);
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/Properties", properties);
    page.replaceKey("/Resources", resources);
    // The page is made an indirect object for the page tree; false appends it at the end.
    QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)), false);

    // Colour management.
    FoundProfile cmyk = find_profile(p.cmyk_icc_path, p.cmyk_icc_candidates);
    FoundProfile srgb = find_profile(p.srgb_icc_path, p.srgb_icc_candidates);
    result.cmyk_icc_used = cmyk.used;
    result.srgb_icc_used = srgb.used;
    if (!cmyk.data.empty()) {
      // The file name without folder and extension serves as the profile's name: coated.icc gives
      // coated.
      const std::string icc_name = fs::path(*cmyk.used).stem().string();
      pdf::OutputIntentFields fields;
      fields.identifier = icc_name;
      fields.info = icc_name;
      fields.registry = std::string(pdf::ICC_REGISTRY);
      pdf::set_output_intent(doc, cmyk.data, fields);
      result.has_cmyk_intent = true;
    } else {
      // PDF/X requires an output intent, so without a CMYK profile any PDF/X declarations are
      // removed and the log lists them.
      auto removed = pdf::strip_pdfx_declarations(doc);
      log("creating_cutline",
          "OutputIntent 없음 (CMYK ICC 미지정/없음) — PDF/X 선언 정리: " +
              (removed.empty() ? std::string("없음") : list_text(removed)));
    }
    if (!srgb.data.empty()) {
      // The page is fetched back from the document, so this must come after addPage.
      pdf::set_default_rgb(doc, QPDFPageDocumentHelper(doc).getAllPages().front().getObjectHandle(), srgb.data);
      result.has_srgb_default = true;
    }

    pdf::SaveOptions save;
    save.min_version = kMinimumPdfVersion;
    pdf::save_atomic(doc, p.output_pdf_path, save);

    // Set only after the save has returned, so success means the file was written.
    result.success = true;
    result.pdf_w_pt = layout.pdf_w_pt;
    result.pdf_h_pt = layout.pdf_h_pt;
  } catch (const std::exception& e) {
    result.success = false;
    result.error = e.what();
    result.traceback = format_stack_trace(e);
    // The profile fields may already be set when a later step such as the save fails. They are
    // cleared so that a failed record does not report profiles for a file that was not made; the
    // output path stays.
    result.has_cmyk_intent = result.has_srgb_default = false;
    result.cmyk_icc_used.reset();
    result.srgb_icc_used.reset();
  }
  return result;
}

}  // namespace quorvane::production::cutline
