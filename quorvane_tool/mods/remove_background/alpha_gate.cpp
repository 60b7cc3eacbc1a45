#include "quorvane_tool/mods/remove_background/alpha_gate.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::remove_background {

namespace {

constexpr int kDehaze = 200;

std::string read_file_bytes(const std::filesystem::path& p) {
  try {
    return read_file(p);
  } catch (const OSError&) {
    throw OSError("cannot read original image " + p.string());
  }
}

}  // namespace

// Works in place on the decoded cut-out with one extra byte mask (the holes),
// so that a large image holds the cut-out, the original and that mask only.
std::string gate_rembg_alpha(const std::string& png_bytes, const std::filesystem::path& orig_path,
                              double thresh, std::int64_t high) {
  if (!(thresh > 0)) return png_bytes;
  try {
    cv::Mat cut;
    if (!png_bytes.empty()) cut = image::decode_image(png_bytes, cv::IMREAD_UNCHANGED);
    if (cut.empty()) throw ValueError("cannot identify image file");
    if (cut.depth() != CV_8U) cut.convertTo(cut, CV_8U, 1.0 / 257.0);
    if (cut.channels() == 1) cv::cvtColor(cut, cut, cv::COLOR_GRAY2BGRA);
    if (cut.channels() == 3) cv::cvtColor(cut, cut, cv::COLOR_BGR2BGRA);
    if (cut.channels() != 4) throw ValueError("unsupported cut-out channel count");

    // Upright by its orientation tag, alpha dropped, colours as stored.
    cv::Mat orig = image::decode_upright(read_file_bytes(orig_path), cv::IMREAD_COLOR);
    if (orig.empty()) throw OSError("cannot read original image " + orig_path.string());
    if (orig.size() != cut.size()) {
      cv::Mat resized;
      cv::resize(orig, resized, cut.size(), 0, 0, cv::INTER_LINEAR);
      orig = resized;
    }
    const int rows = cut.rows;
    const int cols = cut.cols;
    const int t = high <= 0 ? 0 : high > 255 ? 256 : static_cast<int>(high);

    // Outside of the foreground (255) in a frame of outside pixels; what the
    // frame cannot reach through 4-connected steps stays 255: the holes.
    cv::Mat holes(rows + 2, cols + 2, CV_8U, cv::Scalar(255));
    for (int y = 0; y < rows; ++y) {
      const cv::Vec4b* c = cut.ptr<cv::Vec4b>(y);
      uchar* h = holes.ptr<uchar>(y + 1) + 1;
      for (int x = 0; x < cols; ++x) h[x] = c[x][3] >= t ? 0 : 255;
    }
    try {
      cv::floodFill(holes, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    } catch (const cv::Exception&) {
      // Without the filling no hole joins the object.
      holes.setTo(0);
    }

    for (int y = 0; y < rows; ++y) {
      cv::Vec4b* c = cut.ptr<cv::Vec4b>(y);
      const cv::Vec3b* o = orig.ptr<cv::Vec3b>(y);
      const uchar* h = holes.ptr<uchar>(y + 1) + 1;
      for (int x = 0; x < cols; ++x) {
        const int a = c[x][3];
        // Largest channel distance from white.
        const int diff = 255 - std::min({o[x][0], o[x][1], o[x][2]});
        const bool nearwhite = diff <= thresh;
        const bool fg = a >= t;
        const bool final_px = fg || (h[x] != 0 && nearwhite);
        int na = a;
        if (final_px && (nearwhite || a >= kDehaze)) {
          na = 255;
        } else if (!final_px && nearwhite) {
          na = 0;
        }
        if (na > a) {
          c[x][0] = o[x][0];
          c[x][1] = o[x][1];
          c[x][2] = o[x][2];
        }
        c[x][3] = static_cast<uchar>(na);
      }
    }
    orig.release();
    holes.release();
    std::vector<uchar> png;
    image::encode_image(".png", cut, png);
    return std::string(png.begin(), png.end());
  } catch (const std::exception& e) {
    log_diagnostic(std::string("[Image Rembg] alpha cleanup skipped (") + e.what() + ")");
    return png_bytes;
  }
}

}  // namespace quorvane::remove_background
