/*
 * Renders PDF pages into OpenCV images and writes them as raster files, and reads a document's
 * information. The conversions share one path: render_pages holds the wanted pages in memory, an
 * optional resize follows, and save_image encodes the result before it replaces the target. Errors
 * raised while rendering, resizing or saving are caught in the public functions, reported as a
 * line and turned into false or nullopt. The folder run builds on the single-file conversion and
 * counts those results.
 */
#include "quorvane_tool/mods/convert_pdf_png/convert_pdf_png.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"
#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::convert_pdf_png {

namespace fs = std::filesystem;

namespace {

const std::string kRule(60, '=');

// Report lines pass through here so that file names and exception texts are made printable before
// they reach standard output.
void say(const std::string& line) { print_line(printable_line(line)); }

std::string bool_text(bool b) { return b ? "True" : "False"; }
std::string page_text(std::optional<int> page) { return page ? std::to_string(*page) : "None"; }

// Pages `first`..`last` (1-based, inclusive; absent: the document's ends),
// each rendered on white, in page order. Empty when the range holds none.
std::vector<cv::Mat> render_pages(const fs::path& pdf, int dpi, std::optional<int> first,
                                  std::optional<int> last, bool grey) {
  // Each page renders in the bounded render worker.
  const int count = pdf::bounded_page_count(pdf);
  // A start below 1 is raised to 1 and an end past the document is cut to its last page. In a
  // 5-page document, asking for page 7 gives from 7 and to 5, so the loop never runs and the
  // result is empty; a `last` of 0 gives an empty result too.
  const int from = std::max(1, first.value_or(1));
  const int to = (!last || *last > count) ? count : *last;
  std::vector<cv::Mat> images;
  for (int n = from; n <= to; ++n) {
    check_interrupt();
    // The renderer counts pages from 0 and takes a scale in pixels per point: page 1 at 144 dpi is
    // index 0 at scale 2.
    pdf::Bitmap bmp = pdf::render_rgb_bounded(pdf, n - 1, dpi / kPointsPerInch);
    // `rgb` only borrows the bitmap's pixels, read as rows without padding. cvtColor writes into a
    // buffer that `out` owns, which is what lets the image outlive `bmp` at the end of the pass.
    // Colour pages become BGR, the channel order OpenCV's encoders expect.
    cv::Mat rgb(bmp.height, bmp.width, CV_8UC3, bmp.pixels.data());
    cv::Mat out;
    cv::cvtColor(rgb, out, grey ? cv::COLOR_RGB2GRAY : cv::COLOR_RGB2BGR);
    images.push_back(std::move(out));
  }
  return images;
}

// Encodes in the format named by `extension` (".png", ".jpeg") and replaces
// `target` with it.
void save_image(const cv::Mat& image, const fs::path& target, const std::string& extension, bool optimise) {
  std::vector<int> params;
  // Level 9 gives the strongest compression at the cost of time; PNG is lossless, so the pixels
  // stay the same.
  if (optimise) params = {cv::IMWRITE_PNG_COMPRESSION, 9};
  std::vector<uchar> data;
  bool ok = false;
  // An OpenCV exception is reported as an unknown extension and a plain false as a failed
  // encoding. Either way the target has not been touched yet.
  try {
    ok = image::encode_image(extension, image, data, params);
  } catch (const cv::Exception&) {
    throw ValueError("unknown file extension: " + extension);
  }
  if (!ok) throw ValueError("cannot encode image as " + extension);
  write_file_atomic(target, std::string(data.begin(), data.end()));
}

std::string base_name(const fs::path& pdf) { return pdf.stem().string(); }

// base_page<n>.ext, or base.ext for a lone first page. (Other lone pages are
// numbered too, so that they never overwrite the first page's file.)
fs::path page_file(const fs::path& dir, const fs::path& pdf, int page, const std::string& ext, bool every_page) {
  if (page == 1 && !every_page) return dir / (base_name(pdf) + ext);
  return dir / (base_name(pdf) + "_page" + std::to_string(page) + ext);
}

// Needs the file to exist, since file_size throws otherwise; callers use it after the save and
// inside their try block.
std::string size_line(const fs::path& file) {
  return "    파일 크기: " + group_thousands(fs::file_size(file)) + " bytes";
}

void make_dirs(const fs::path& dir) {
  // A bare file name has an empty parent path, which means the current folder and needs no
  // creating.
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw OSError(dir.string(), ec.value());
}

void report_failure(const std::exception& e) {
  say(std::string("  ✗ 실패: ") + e.what());
  print_stack_trace(e);
}

}  // namespace

std::string group_thousands(std::uintmax_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits left, itself included, are a multiple of
    // three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test
    // on i keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// One side takes its limit and the other follows from the aspect. A 595 x 842 image in 300 x 300
// has aspect 0.7067, below the box's 1, so the height stays 300 and the exact width is 211.995;
// 212 matches the aspect better than 211, giving 212 x 300.
std::pair<int, int> fit_size(int width, int height, int max_w, int max_h) {
  if (max_w >= width && max_h >= height) return {width, height};
  const double aspect = static_cast<double>(width) / height;
  // Of the two whole sizes around the exact one, the one nearer the aspect.
  auto pick = [](double exact, auto error) {
    double lo = std::floor(exact), hi = std::ceil(exact);
    double best = error(lo) <= error(hi) ? lo : hi;
    // A very thin image can round to 0, which is no valid image size, so the side is raised to 1.
    return std::max(static_cast<int>(best), 1);
  };
  int x = max_w, y = max_h;
  if (static_cast<double>(x) / y >= aspect) {
    x = pick(y * aspect, [&](double n) { return std::fabs(aspect - n / y); });
  } else {
    // The zero case avoids a division by zero. For 1000 x 2 in 300 x 300 the exact height is 0.6,
    // the candidate 0 wins with error 0, and pick then raises it to 1.
    y = pick(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::fabs(aspect - x / n); });
  }
  return {x, y};
}

bool convert_pdf_to_png(const fs::path& pdf_path, const fs::path& output_dir, int dpi, std::optional<int> page,
                        const PopplerPath& /*poppler_path*/, const std::string& format) {
  const bool every_page = !page || *page == 0;
  say("");
  say("파일: " + pdf_path.filename().string());
  say("  출력 디렉토리: " + output_dir.string());
  say("  DPI: " + std::to_string(dpi));
  say("  페이지: " + (every_page ? std::string("전체") : std::to_string(*page)));
  // Stands before the try block, so a folder that cannot be made throws OSError to the caller
  // instead of returning false.
  make_dirs(output_dir);
  try {
    std::vector<cv::Mat> images = every_page ? render_pages(pdf_path, dpi, std::nullopt, std::nullopt, false)
                                             : render_pages(pdf_path, dpi, *page, *page, false);
    if (images.empty()) {
      say("  ✗ 실패: 변환된 이미지가 없습니다.");
      return false;
    }
    const std::string ext = "." + ascii_lower(format);
    // Rendering is complete before the first write, so a page that fails to render leaves no new
    // files. A failure while saving returns false but keeps the pages already written.
    for (std::size_t i = 0; i < images.size(); ++i) {
      const int number = every_page ? static_cast<int>(i) + 1 : *page;
      fs::path file = page_file(output_dir, pdf_path, number, ext, every_page);
      save_image(images[i], file, ext, false);
      say("  ✓ 생성: " + file.filename().string());
      say("    크기: " + std::to_string(images[i].cols) + " x " + std::to_string(images[i].rows) + " px");
      say(size_line(file));
    }
    return true;
  } catch (const std::exception& e) {
    report_failure(e);
    return false;
  }
}

bool convert_pdf_to_png_with_options(const fs::path& pdf_path, const fs::path& output_dir, int dpi,
                                     std::optional<int> page, double scale, bool grayscale,
                                     const PopplerPath& /*poppler_path*/) {
  say("");
  say("파일: " + pdf_path.filename().string());
  say("  DPI: " + std::to_string(dpi) + ", 배율: " + format_float(scale) + ", 흑백: " + bool_text(grayscale));
  make_dirs(output_dir);
  try {
    std::vector<cv::Mat> images = render_pages(pdf_path, dpi, page, page, grayscale);
    if (images.empty()) {
      say("  ✗ 실패: 이미지 변환 실패");
      return false;
    }
    cv::Mat image = std::move(images.front());
    // Releases the other pages' pixels before the resize allocates its own.
    images.clear();
    if (scale != 1.0) {
      // Sizes are cut, not rounded: 595 pixels at scale 0.333 give 198. A zero, negative or very
      // small scale ends at 0 or below and is refused, which the catch below turns into false.
      const int w = static_cast<int>(image.cols * scale);
      const int h = static_cast<int>(image.rows * scale);
      if (w <= 0 || h <= 0) throw ValueError("height and width must be > 0");
      cv::Mat resized;
      cv::resize(image, resized, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
      image = std::move(resized);
      say("  크기 조정: " + std::to_string(w) + " x " + std::to_string(h) + " px");
    }
    // An absent page counts as page 1, so the kept first page gets the plain name without a
    // number.
    fs::path file = page_file(output_dir, pdf_path, std::max(1, page.value_or(1)), ".png", false);
    save_image(image, file, ".png", true);
    say("  ✓ 생성: " + file.filename().string());
    say(size_line(file));
    return true;
  } catch (const std::exception& e) {
    report_failure(e);
    return false;
  }
}

void process_folder(const fs::path& input_dir, const fs::path& output_dir, int dpi, std::optional<int> page,
                    double scale, bool grayscale, const PopplerPath& poppler_path) {
  make_dirs(output_dir);
  say(kRule);
  say("PDF to PNG 변환기");
  say(kRule);
  say("입력 폴더: " + input_dir.string());
  say("출력 폴더: " + output_dir.string());
  say("DPI: " + std::to_string(dpi));
  say("페이지: " + page_text(page));
  say("배율: " + format_float(scale));
  say("흑백: " + bool_text(grayscale));
  say(kRule);

  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code form, a folder that cannot be opened ends the loop without throwing, and
  // the run reports that no PDF was found.
  for (fs::directory_iterator it(input_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test keeps size() - 4 from wrapping around on short names. The match is
    // case-sensitive, so "A.PDF" is passed over.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) files.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    say("PDF 파일이 없습니다: " + input_dir.string());
    return;
  }
  say("");
  say("총 " + std::to_string(files.size()) + "개 파일 발견");
  say("");
  int ok = 0, failed = 0;
  for (const fs::path& file : files) {
    // A file that fails to convert is counted and the loop goes on with the next.
    if (convert_pdf_to_png_with_options(file, output_dir, dpi, page, scale, grayscale, poppler_path)) {
      ++ok;
    } else {
      ++failed;
    }
  }
  say("");
  say(kRule);
  say("결과: 성공 " + std::to_string(ok) + ", 실패 " + std::to_string(failed));
  say(kRule);
}

std::optional<Json> get_pdf_info(const fs::path& pdf_path, const PopplerPath& /*poppler_path*/) {
  try {
    pdf::PdfInfo info = pdf::PdfRenderDocument(pdf_path).info();
    Json dict = Json::object();
    // Absent fields get no key at all, so readers must test with contains, as the report lines
    // below do.
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v) dict[key] = *v;
    };
    put("Title", info.title);
    put("Subject", info.subject);
    put("Keywords", info.keywords);
    put("Author", info.author);
    put("Creator", info.creator);
    put("Producer", info.producer);
    put("CreationDate", info.creation_date);
    put("ModDate", info.mod_date);
    dict["Pages"] = info.pages;
    if (!info.pdf_version.empty()) dict["PDF version"] = info.pdf_version;

    say("");
    say("PDF 정보: " + pdf_path.filename().string());
    say("  페이지 수: " + std::to_string(info.pages));
    if (dict.contains("Producer")) say("  생성 도구: " + dict["Producer"].get<std::string>());
    if (dict.contains("CreationDate")) say("  생성 날짜: " + dict["CreationDate"].get<std::string>());
    return dict;
  } catch (const std::exception& e) {
    say(std::string("정보 읽기 실패: ") + e.what());
    return std::nullopt;
  }
}

bool create_thumbnail(const fs::path& pdf_path, const fs::path& output_path, int max_size,
                      const PopplerPath& /*poppler_path*/) {
  try {
    std::vector<cv::Mat> images = render_pages(pdf_path, 72, 1, 1, false);
    if (images.empty()) return false;
    cv::Mat image = std::move(images.front());
    auto [w, h] = fit_size(image.cols, image.rows, max_size, max_size);
    // fit_size returns the image's own size when it already fits, and the resize is then skipped.
    if (w != image.cols || h != image.rows) {
      cv::Mat resized;
      cv::resize(image, resized, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
      image = std::move(resized);
    }
    // Inside the try block here, so a folder that cannot be made ends in false.
    make_dirs(output_path.parent_path());
    save_image(image, output_path, ".png", true);
    say("썸네일 생성: " + output_path.filename().string() + " (" + std::to_string(image.cols) + "x" +
        std::to_string(image.rows) + ")");
    return true;
  } catch (const std::exception& e) {
    say(std::string("썸네일 생성 실패: ") + e.what());
    return false;
  }
}

}  // namespace quorvane::convert_pdf_png
