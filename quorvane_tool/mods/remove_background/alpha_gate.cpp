#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::rembg {

namespace {

constexpr int kDehaze = 200;

// Pixels of `outside` (255) that cannot reach the border through 4-connected
// steps: the holes of the complementary mask.
cv::Mat holes_of(const cv::Mat& fg) {
  cv::Mat outside = ~fg;  // 255 where not foreground
  cv::Mat padded;
  cv::copyMakeBorder(outside, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::Mat mask = cv::Mat::zeros(padded.rows + 2, padded.cols + 2, CV_8U);
  // Everything the border reaches becomes 0; what stays 255 is enclosed.
  cv::floodFill(padded, mask, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(),
                4 | cv::FLOODFILL_FIXED_RANGE);
  return padded(cv::Rect(1, 1, fg.cols, fg.rows)).clone();
}

}  // namespace

std::string _gate_rembg_alpha(const std::string& png_bytes, const std::filesystem::path& orig_path,
                              double thresh, std::int64_t high) {
  if (!(thresh > 0)) return png_bytes;
  try {
    std::vector<uchar> data(png_bytes.begin(), png_bytes.end());
    cv::Mat cut = cv::imdecode(data, cv::IMREAD_UNCHANGED);
    if (cut.empty()) throw ValueError("cannot identify image file");
    if (cut.depth() != CV_8U) cut.convertTo(cut, CV_8U, 1.0 / 257.0);
    if (cut.channels() == 1) cv::cvtColor(cut, cut, cv::COLOR_GRAY2BGRA);
    if (cut.channels() == 3) cv::cvtColor(cut, cut, cv::COLOR_BGR2BGRA);

    // IMREAD_COLOR turns the original upright by its orientation tag and drops alpha.
    cv::Mat orig = cv::imread(orig_path.string(), cv::IMREAD_COLOR);
    if (orig.empty()) throw OSError("cannot read original image " + orig_path.string());
    if (orig.size() != cut.size()) cv::resize(orig, orig, cut.size(), 0, 0, cv::INTER_LINEAR);

    std::vector<cv::Mat> cut_ch;
    cv::split(cut, cut_ch);
    const cv::Mat& a = cut_ch[3];

    // Largest channel distance from white.
    cv::Mat diff;
    cv::absdiff(orig, cv::Scalar(255, 255, 255), diff);
    std::vector<cv::Mat> d;
    cv::split(diff, d);
    cv::Mat color_diff = cv::max(cv::max(d[0], d[1]), d[2]);
    cv::Mat nearwhite;
    cv::compare(color_diff, cv::Scalar(std::floor(thresh)), nearwhite, cv::CMP_LE);

    cv::Mat fg;
    if (high <= 0) {
      fg = cv::Mat(a.size(), CV_8U, cv::Scalar(255));
    } else if (high > 255) {
      fg = cv::Mat::zeros(a.size(), CV_8U);
    } else {
      cv::compare(a, cv::Scalar(static_cast<double>(high)), fg, cv::CMP_GE);
    }
    cv::Mat fill_ok = holes_of(fg) & nearwhite;
    cv::Mat final_mask = fg | fill_ok;

    cv::Mat na = a.clone();
    cv::Mat dehaze;
    cv::compare(a, cv::Scalar(kDehaze), dehaze, cv::CMP_GE);
    na.setTo(255, final_mask & nearwhite);
    na.setTo(255, final_mask & ~nearwhite & dehaze);
    na.setTo(0, ~final_mask & nearwhite);
    cv::Mat raised;
    cv::compare(na, a, raised, cv::CMP_GT);

    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{cut_ch[0], cut_ch[1], cut_ch[2]}, bgr);
    orig.copyTo(bgr, raised);
    std::vector<cv::Mat> out_ch;
    cv::split(bgr, out_ch);
    out_ch.push_back(na);
    cv::Mat out;
    cv::merge(out_ch, out);
    std::vector<uchar> png;
    cv::imencode(".png", out, png);
    return std::string(png.begin(), png.end());
  } catch (const std::exception& e) {
    _log(std::string("[Image Rembg] alpha cleanup skipped (") + e.what() + ")");
    return png_bytes;
  }
}

}  // namespace quorvane::rembg
