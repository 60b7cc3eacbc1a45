// The layered PDF hand-off of create_cutline_single. Kept apart from the
// geometry stages: layered_pdf.hpp and contour.hpp cannot share a file.
#include "quorvane_tool/production/cutline/cutline_single_pdf.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"
#include "quorvane_tool/production/cutline/layered_pdf.hpp"

namespace quorvane::production::cutline {

namespace {

PointList to_pdf_points(const Outline& pts) {
  PointList out;
  out.reserve(pts.size());
  for (const cv::Point2d& p : pts) out.push_back(Point{p.x, p.y});
  return out;
}

// Requires exactly four entries and keeps their order; their range is not checked here. The key
// only names the setting in the error text. An exception from here is caught in run_pdf_handoff
// and comes back as a failed record.
CmykPercent cmyk_of(const Json& v, std::string_view key) {
  if (!v.is_array() || v.size() != 4) throw ValueError(std::string(key) + " must hold four numbers");
  return {to_number(v[0]), to_number(v[1]), to_number(v[2]), to_number(v[3])};
}

// A failure of the writer's own inputs, in the writer's result form.
Json writer_failure(const LayeredPdfParams& lp, const std::exception& e) {
  LayeredPdfResult failed;
  failed.output = lp.output_pdf_path.string();
  failed.error = e.what();
  failed.traceback = format_stack_trace(e);
  return result_json(failed);
}

BezierList to_pdf_curves(const Curves& curves) {
  BezierList out;
  out.reserve(curves.size());
  for (const auto& c : curves) {
    out.push_back(CubicSegment{{c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}});
  }
  return out;
}

}  // namespace

// The future is shared so that get() may be called more than once and through several copies of
// the prefetch.
struct PdfImagePrefetch::State {
  std::shared_future<CompressedImage> image;
};

// Starts the compression at once and returns without waiting. An exception on the thread is kept
// in the future and rethrown by get(). Even if the image is not asked for, releasing the last copy
// of the state waits for the thread to finish.
PdfImagePrefetch::PdfImagePrefetch(const cv::Mat& decoded, const std::string& source)
    : state(std::make_shared<State>()) {
  // Its own copy: the cut-line stages may change the working image in place.
  state->image = std::async(std::launch::async, [img = decoded.clone(), source] {
                   return compress_samples(image_samples(img, source));
                 }).share();
}

// The params, img, final_coords and four pointers to optionals must be set; object_mask is read
// only for a negative offset, and prefetch may be null. With neither a target size nor a prefetch,
// lp.image stays empty and the writer decodes png_path itself.
Json run_pdf_handoff(const PdfHandoff& h) {
  const CutlineParams& p = *h.params;
  LayeredPdfParams lp;
  lp.png_path = p.image_path;
  if (p.target_size_mm && p.target_size_mm->value > 0) {
    // The working image was rescaled: embed it, not the file as loaded.
    const cv::Mat* img = h.img;
    lp.image = [img] { return compress_samples(image_samples(*img, "the working image")); };
  } else if (h.prefetch && h.prefetch->state) {
    // The lambda keeps its own share of the state, and calling it blocks until the thread is done.
    std::shared_ptr<PdfImagePrefetch::State> state = h.prefetch->state;
    lp.image = [state] { return state->image.get(); };
  }
  if (p.offset_mm < 0) {
    // An inward offset also passes the bounding box of the largest object contour; when there is
    // none, object_bbox stays unset.
    const Contours contours = external_contours(*h.object_mask);
    const int best = largest_contour(contours);
    if (best >= 0) {
      const cv::Rect r = cv::boundingRect(contours[best]);
      lp.object_bbox = ObjectBox{double(r.x), double(r.y), double(r.width), double(r.height)};
    }
  }
  lp.cutline_coords = to_pdf_points(*h.final_coords);
  lp.output_pdf_path = *p.pdf_output_path;
  // Size, dpi and outlines must describe the same working image, because the coordinates are still
  // in its pixels.
  lp.img_width = h.img->cols;
  lp.img_height = h.img->rows;
  lp.dpi = h.dpi;
  lp.cutline_width_pt = p.cutline_width_pt;
  lp.spot_color_name = p.spot_color_name;
  lp.png_layer_name = p.png_layer_name;
  lp.cutline_layer_name = p.cutline_layer_name;
  lp.offset_mm = p.offset_mm;
  lp.cmyk_icc_path = p.cmyk_icc_path.value_or("");
  lp.srgb_icc_path = p.srgb_icc_path.value_or("");
  if (*h.mask_coords) lp.mask_coords = to_pdf_points(**h.mask_coords);
  // The first star reaches the optional, the second its outline. An absent kiss cut leaves the
  // list empty, which the writer takes as no kiss cut.
  if (*h.kiss_cut_coords) lp.kiss_cut_coords = to_pdf_points(**h.kiss_cut_coords);
  lp.kiss_cut_width_pt = p.kiss_cut_width_pt;
  lp.kiss_cut_spot_color_name = p.kiss_cut_spot_color_name;
  lp.kiss_cut_layer_name = p.kiss_cut_layer_name;
  if (*h.cutline_beziers) lp.cutline_beziers = to_pdf_curves(**h.cutline_beziers);
  if (*h.kiss_cut_beziers) lp.kiss_cut_beziers = to_pdf_curves(**h.kiss_cut_beziers);
  try {
    lp.spot_color_cmyk = cmyk_of(p.spot_color_cmyk, "spot_color_cmyk");
    // The kiss-cut colour counts only where a kiss cut is drawn.
    if (!lp.kiss_cut_coords.empty()) {
      lp.kiss_cut_spot_color_cmyk = cmyk_of(p.kiss_cut_spot_color_cmyk, "kiss_cut_spot_color_cmyk");
    }
  } catch (const std::exception& e) {
    return writer_failure(lp, e);
  }
  return result_json(create_pdf_with_layers(lp));
}

}  // namespace quorvane::production::cutline
