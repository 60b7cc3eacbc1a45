/*
 * Reads one page's content stream and returns the paths of the wanted layers, with the page's
 * size, its frame and the layer names met on the way. The page, its content and its frame are read
 * first, and a failure there gives an empty extraction. Damaged resources only leave the walk with
 * less to look up. WalkContext, LayerTracker and Extents are filled while ContentWalk runs, so the
 * report and the results are read from them only after the walk.
 */
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_diagnostics.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_walk.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

std::string two_decimals(double v) { return format_fixed(v, 2); }

}  // namespace

PageExtraction extract_paths_with_debug(QPDF& pdf, int page_idx, const LayerSelection& target_layer_name,
                                        bool include_clip_paths, const ExtractionLimits& limits,
                                        const CutNames* cut_spots) {
  QPDFObjectHandle page;
  std::string content;
  PageFrame frame;
  try {
    const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
    // The exception is caught at the end of this same try block, so a bad index ends as a
    // diagnostic line and an empty result, not as an error to the caller.
    if (page_idx < 0 || static_cast<std::size_t>(page_idx) >= pages.size()) {
      throw ValueError("page index " + std::to_string(page_idx) + " out of range (" + std::to_string(pages.size()) +
                       " pages)");
    }
    page = pages[static_cast<std::size_t>(page_idx)];
    content = pdf::get_page_content_bytes(page, limits.max_stream_bytes, [](bool entry, const std::string& reason) {
      print_diagnostic(std::string(entry ? "      [경고] Contents 항목 읽기 실패: " : "      [경고] Contents 읽기 실패: ") +
                       reason);
    });
    if (content.empty()) {
      print_diagnostic("      [경고] 페이지 컨텐츠가 비어있음");
      return {};
    }
    std::optional<PageFrame> box = page_frame(page);
    if (!box) {
      print_diagnostic("      [경고] MediaBox 없음");
      return {};
    }
    frame = *box;
    print_diagnostic("      페이지 크기: " + format_float(frame.width()) + " x " + format_float(frame.height()));
  } catch (const std::exception& e) {
    print_diagnostic(std::string("      [에러] 페이지 정보 읽기 실패: ") + e.what());
    return {};
  }

  WalkContext ctx(limits);
  // The page's own content was decoded before the context existed, so its size is entered here,
  // ahead of the walk.
  ctx.add_decoded(content.size());
  ctx.cut_spots = cut_spots;

  QPDFObjectHandle resources = QPDFObjectHandle::newNull();
  try {
    // getAttribute also finds resources inherited from the page tree; false asks for no private
    // copy, since they are only read.
    resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  } catch (const std::exception& e) {
    print_diagnostic(std::string("      [경고] /Resources/Properties 해석 중 예외: ") + e.what());
  }
  LayerPropertyMap properties = read_layer_properties(resources);
  QPDFObjectHandle xobjects = QPDFObjectHandle::newNull();
  try {
    // A missing or broken /XObject leaves null, and the page's own content is still walked.
    if (resources.isDictionary()) xobjects = resources.getKey("/XObject");
  } catch (const std::exception&) {
    xobjects = QPDFObjectHandle::newNull();
  }

  print_diagnostic("      전체 토큰 수: " + std::to_string(count_content_tokens(content)));

  // The walk gets a pointer to this tracker, so it must outlive the walk; the layer report and the
  // names found are read from it afterwards.
  LayerTracker layers(target_layer_name, properties, limits.max_nesting);
  Extents extents;
  PageExtraction result;
  {
    ContentWalk walk(ctx, frame, extents, kIdentity, xobjects, -1, include_clip_paths, &layers);
    walk.set_resources(resources);
    walk.run(content);
    // The paths are moved out before the block ends and takes the walk with it.
    result.paths = std::move(walk.paths());
  }

  layers.report();
  const std::size_t extracted = result.paths.size();
  print_diagnostic("      추출된 path: " + std::to_string(extracted) + "개");
  // Extents that met no point have no meaningful minimum or maximum, so the range is printed only
  // when there is one.
  if (extracted > 0 && !extents.empty()) {
    print_diagnostic("      PDF 좌표 범위: X(" + two_decimals(extents.min_x) + " ~ " + two_decimals(extents.max_x) +
                     "), Y(" + two_decimals(extents.min_y) + " ~ " + two_decimals(extents.max_y) + ")");
  }
  if (target_layer_name.names_a_layer() && extracted == 0) {
    print_diagnostic("      ⚠ '" + layer_name_display(target_layer_name) + "' 레이어를 찾지 못했습니다!");
  }

  result.width = frame.width();
  result.height = frame.height();
  result.frame = frame;
  // Filled even when no path was extracted: convert_page searches these names for a cut layer when
  // the requested one is empty.
  result.layer_names = layers.layer_names_found();
  return result;
}

}  // namespace quorvane::convert_pdf_svg
