#pragma once
// The generator's hand-off to the layered PDF, and the image it decodes ahead.

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"

namespace quorvane::production::cutline {

// The layered PDF hand-off: picks the image to embed (a temporary PNG of
// `img` when a target size is set), the object box for an inward offset, and
// calls the layered PDF writer. Returns the writer's result record.
// The layered PDF's image, decoded samples compressed on a thread of its own
// while the cut line is computed (the file as loaded, which the PDF embeds
// when no target size rescales it).
struct PdfImagePrefetch {
  PdfImagePrefetch() = default;
  PdfImagePrefetch(const cv::Mat& decoded, const std::string& source);
  struct State;
  std::shared_ptr<State> state;
};

struct PdfHandoff {
  const CutlineParams* params = nullptr;
  const cv::Mat* img = nullptr;
  const cv::Mat* object_mask = nullptr;
  double dpi = 300;  // working dpi
  const Outline* final_coords = nullptr;
  const std::optional<Curves>* cutline_beziers = nullptr;
  const std::optional<Outline>* kiss_cut_coords = nullptr;
  const std::optional<Curves>* kiss_cut_beziers = nullptr;
  const std::optional<Outline>* mask_coords = nullptr;
  const PdfImagePrefetch* prefetch = nullptr;
};
Json run_pdf_handoff(const PdfHandoff& handoff);

}  // namespace quorvane::production::cutline
