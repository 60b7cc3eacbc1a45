/*
 * Runs the PDF to image conversions on small PDFs written to a temporary folder, then compares
 * file names, pixel sizes and printed lines. Most renders use 72 dpi, where one point is one
 * pixel, so the expected sizes can be read off the page boxes. Calls go through `printed`, which
 * refills the caller's `lines` each time, so lines must be checked before the next call. The
 * conversions catch their errors and answer false with a line saying why; process_folder builds on
 * that to carry on past a damaged file and count it.
 */
#include "quorvane_tool/mods/convert_pdf_png/convert_pdf_png.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_pdf_png {
namespace {

namespace fs = std::filesystem;
using testing::PdfBox;
using testing::PdfSpec;
using testing::TempDir;

// Standard output of `fn`, split in lines, and its result.
template <typename Fn>
auto printed(std::vector<std::string>& lines, Fn fn) {
  // Declared before the redirect and so destroyed after it: output has a live stream to go to for
  // as long as the redirect lasts.
  CaptureStream stream;
  LogCapture quiet;  // stack traces of caught errors
  StdoutRedirect redirect(stream);
  // `fn` must return a value, since a void result cannot be stored; the process_folder calls
  // return 0 for this reason.
  auto result = fn();
  std::size_t pos = 0;
  lines.clear();
  while (pos < stream.text.size()) {
    std::size_t end = stream.text.find('\n', pos);
    lines.push_back(stream.text.substr(pos, end - pos));
    pos = end + 1;
  }
  return result;
}

// `count` pages of 100 x 200 pt (72 dpi: 100 x 200 px).
fs::path small_pdf(const fs::path& path, int count = 1, PdfBox box = PdfBox{0, 0, 100, 200}) {
  return testing::write_pdf(path, testing::pages_spec(count, box));
}

// Sorted, because a directory is listed in no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// imread gives an empty image for a file it cannot read, so a missing or broken file shows as size
// 0 x 0 and fails the comparison.
cv::Size image_size(const fs::path& p) { return cv::imread(p.string(), cv::IMREAD_UNCHANGED).size(); }

TEST(ConvertPdfToPng, DefaultsWriteThePageOneFile) {
  TempDir tmp;
  // The second page and the dot inside the name are on purpose: by default only page 1 is written,
  // and only the last extension is replaced.
  fs::path pdf = small_pdf(tmp.path() / "photo.final.pdf", 2);
  // Neither folder exists yet; the conversion creates both.
  fs::path out = tmp.path() / "out" / "deep";
  std::vector<std::string> lines;
  bool ok = printed(lines, [&] { return convert_pdf_to_png(pdf, out, 72); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(names_in(out), std::vector<std::string>{"photo.final.png"});
  // The size is taken from the written file, since the number of bytes depends on the PNG encoder.
  const auto size = fs::file_size(out / "photo.final.png");
  EXPECT_EQ(lines, (std::vector<std::string>{"", "파일: photo.final.pdf", "  출력 디렉토리: " + out.string(),
                                             "  DPI: 72", "  페이지: 1", "  ✓ 생성: photo.final.png",
                                             "    크기: 100 x 200 px",
                                             "    파일 크기: " + group_thousands(size) + " bytes"}));
}

TEST(ConvertPdfToPng, EveryPageAndFormats) {
  TempDir tmp;
  fs::path pdf = small_pdf(tmp.path() / "doc.pdf", 3);
  std::vector<std::string> lines;
  // nullopt stands for all pages, and 0 means the same below. Then each file carries its page
  // number, even the first, unlike a request for page 1 alone.
  EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "all", 72, std::nullopt); }));
  EXPECT_EQ(lines[4], "  페이지: 전체");
  EXPECT_EQ(names_in(tmp.path() / "all"), (std::vector<std::string>{"doc_page1.png", "doc_page2.png", "doc_page3.png"}));
  EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "zero", 72, 0); }));
  EXPECT_EQ(names_in(tmp.path() / "zero").size(), 3u);

  // The format name in lower case becomes the extension. At 36 dpi each side is halved: 100 x 200
  // pt gives 50 x 100 px.
  EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "jpeg", 36, 1, std::nullopt, "JPEG"); }));
  EXPECT_EQ(names_in(tmp.path() / "jpeg"), std::vector<std::string>{"doc.jpeg"});
  // The opening bytes show that the content is JPEG and not a PNG under another name.
  EXPECT_EQ(testing::read_file(tmp.path() / "jpeg/doc.jpeg").substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(image_size(tmp.path() / "jpeg/doc.jpeg"), cv::Size(50, 100));
}

// Pages asked for one at a time into the same folder must not overwrite each other. Page 1 takes
// the plain name and later pages add their number, and both conversion functions have to agree on
// this.
TEST(ConvertPdfToPng, PagesOfOnePdfKeepTheirOwnFiles) {
  TempDir tmp;
  fs::path pdf = small_pdf(tmp.path() / "doc.pdf", 3);
  std::vector<std::string> lines;
  for (int page : {1, 2, 3}) {
    EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "a", 72, page); }));
    EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png_with_options(pdf, tmp.path() / "b", 72, page); }));
  }
  EXPECT_EQ(names_in(tmp.path() / "a"), (std::vector<std::string>{"doc.png", "doc_page2.png", "doc_page3.png"}));
  EXPECT_EQ(names_in(tmp.path() / "b"), (std::vector<std::string>{"doc.png", "doc_page2.png", "doc_page3.png"}));
}

TEST(ConvertPdfToPng, NothingRendered) {
  TempDir tmp;
  fs::path pdf = small_pdf(tmp.path() / "doc.pdf", 1);
  std::vector<std::string> lines;
  // Page 5 of a one-page PDF renders nothing, which counts as a failure. The output folder is made
  // before that is known, so it is there afterwards.
  EXPECT_FALSE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "a", 72, 5); }));
  EXPECT_EQ(lines.back(), "  ✗ 실패: 변환된 이미지가 없습니다.");
  EXPECT_FALSE(printed(lines, [&] { return convert_pdf_to_png_with_options(pdf, tmp.path() / "b", 72, 5); }));
  EXPECT_EQ(lines.back(), "  ✗ 실패: 이미지 변환 실패");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "b"));
}

TEST(ConvertPdfToPng, ErrorsAreCaught) {
  TempDir tmp;
  fs::path bad = testing::write_damaged_pdf(tmp.path() / "bad.pdf");
  std::vector<std::string> lines;
  EXPECT_FALSE(printed(lines, [&] { return convert_pdf_to_png(bad, tmp.path() / "a", 72); }));
  // Only the prefix is fixed, as the rest of the line is the error's own text.
  EXPECT_EQ(lines.back().rfind("  ✗ 실패: ", 0), 0u) << lines.back();
  fs::path pdf = small_pdf(tmp.path() / "doc.pdf");
  // An unknown format is noticed only when the image is saved, so the PDF itself must be good for
  // this error to appear.
  EXPECT_FALSE(printed(lines, [&] { return convert_pdf_to_png(pdf, tmp.path() / "a", 72, 1, std::nullopt, "NOPE"); }));
  EXPECT_EQ(lines.back(), "  ✗ 실패: unknown file extension: .nope");
}

TEST(ConvertPdfToPngWithOptions, ScaleAndGrey) {
  TempDir tmp;
  fs::path pdf = small_pdf(tmp.path() / "doc.pdf", 2, PdfBox{0, 0, 200, 301});
  std::vector<std::string> lines;
  // 200 x 301 px at 72 dpi; half of it drops the half pixel.
  EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png_with_options(pdf, tmp.path(), 72, 1, 0.5, true); }));
  EXPECT_EQ(lines[2], "  DPI: 72, 배율: 0.5, 흑백: True");
  EXPECT_EQ(lines[3], "  크기 조정: 100 x 150 px");
  cv::Mat img = cv::imread((tmp.path() / "doc.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(img.size(), cv::Size(100, 150));
  // Grey means a file with one channel, not a colour image with equal channels; IMREAD_UNCHANGED
  // is needed to see that.
  EXPECT_EQ(img.channels(), 1);
  // No resize at 1; every page rendered, the first written.
  EXPECT_TRUE(printed(lines, [&] { return convert_pdf_to_png_with_options(pdf, tmp.path() / "one", 72, std::nullopt, 1); }));
  // The count shows that no resize line was printed. A missing page number gives one plain file
  // here, where convert_pdf_to_png writes one for each page.
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(names_in(tmp.path() / "one"), std::vector<std::string>{"doc.png"});
  EXPECT_EQ(image_size(tmp.path() / "one/doc.png"), cv::Size(200, 301));
}

TEST(ProcessFolder, BannerFilesAndSummary) {
  TempDir tmp;
  // Written in the order b, a, so finding a.pdf first shows that the files are sorted. The text
  // file is not counted, and the damaged PDF is counted as found and then as failed.
  small_pdf(tmp.path() / "in/b.pdf");
  small_pdf(tmp.path() / "in/a.pdf");
  testing::write_damaged_pdf(tmp.path() / "in/c.pdf");
  tmp.write("in/notes.txt", "x");
  std::vector<std::string> lines;
  printed(lines, [&] {
    process_folder(tmp.path() / "in", tmp.path() / "out", 72, 1);
    return 0;
  });
  const std::string rule(60, '=');
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 13),
            (std::vector<std::string>{rule, "PDF to PNG 변환기", rule, "입력 폴더: " + (tmp.path() / "in").string(),
                                      "출력 폴더: " + (tmp.path() / "out").string(), "DPI: 72", "페이지: 1",
                                      "배율: 1.0", "흑백: False", rule, "", "총 3개 파일 발견", ""}));
  // Each conversion starts with an empty line, so the first file's name comes one place after the
  // 13 lines of the banner and count.
  EXPECT_EQ(lines[14], "파일: a.pdf");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{rule, "결과: 성공 2, 실패 1", rule}));
  EXPECT_EQ(names_in(tmp.path() / "out"), (std::vector<std::string>{"a.png", "b.png"}));

  printed(lines, [&] {
    // The input folder does not exist: that is reported as no PDFs found, not as an error, and the
    // output folder is made all the same.
    process_folder(tmp.path() / "empty", tmp.path() / "out2", 72, std::nullopt);
    return 0;
  });
  EXPECT_EQ(lines[6], "페이지: None");
  EXPECT_EQ(lines.back(), "PDF 파일이 없습니다: " + (tmp.path() / "empty").string());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "out2"));
}

TEST(GetPdfInfo, ReportsWhatTheDocumentHas) {
  TempDir tmp;
  std::vector<std::string> lines;
  fs::path plain = small_pdf(tmp.path() / "plain.pdf", 2);
  auto info = printed(lines, [&] { return get_pdf_info(plain); });
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["Pages"], 2);
  // A document without a producer or creation date gets no lines for them, only the page count.
  EXPECT_EQ(lines, (std::vector<std::string>{"", "PDF 정보: plain.pdf", "  페이지 수: 2"}));

  PdfSpec spec;
  // Korean text checks that the entry survives the trip through the PDF's own string encoding. The
  // Z at the end of the date means UTC, and the printed form says so.
  spec.info = {{"/Producer", "Quorvane 테스트"}, {"/CreationDate", "D:20240102030405Z"}};
  fs::path rich = testing::write_pdf(tmp.path() / "rich.pdf", spec);
  info = printed(lines, [&] { return get_pdf_info(rich); });
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["Producer"], "Quorvane 테스트");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "  생성 도구: Quorvane 테스트");
  EXPECT_EQ(lines[4], "  생성 날짜: Tue Jan 02 03:04:05 2024 UTC");

  // A missing file gives an empty result and a single line: the heading is not printed before the
  // document has been read.
  info = printed(lines, [&] { return get_pdf_info(tmp.path() / "none.pdf"); });
  EXPECT_FALSE(info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("정보 읽기 실패: ", 0), 0u);
}

TEST(CreateThumbnail, FitsTheBoxAsPng) {
  TempDir tmp;
  std::vector<std::string> lines;
  fs::path big = small_pdf(tmp.path() / "big.pdf", 1, PdfBox{0, 0, 600, 800});
  EXPECT_TRUE(printed(lines, [&] { return create_thumbnail(big, tmp.path() / "t/thumb.jpg"); }));
  // The longer side decides: 300 / 800 = 0.375, and 600 x 0.375 = 225.
  EXPECT_EQ(lines, std::vector<std::string>{"썸네일 생성: thumb.jpg (225x300)"});
  // The content is PNG even under a .jpg name; the extension does not choose the format here.
  EXPECT_EQ(testing::read_file(tmp.path() / "t/thumb.jpg").substr(0, 4), "\x89PNG");
  EXPECT_EQ(image_size(tmp.path() / "t/thumb.jpg"), cv::Size(225, 300));

  fs::path small = small_pdf(tmp.path() / "small.pdf", 1, PdfBox{0, 0, 200, 250});
  EXPECT_TRUE(printed(lines, [&] { return create_thumbnail(small, tmp.path() / "s.png"); }));
  // A page that already fits in 300 x 300 keeps its size.
  EXPECT_EQ(lines, std::vector<std::string>{"썸네일 생성: s.png (200x250)"});

  fs::path bad = testing::write_damaged_pdf(tmp.path() / "bad.pdf");
  EXPECT_FALSE(printed(lines, [&] { return create_thumbnail(bad, tmp.path() / "never/b.png"); }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("썸네일 생성 실패: ", 0), 0u);
  // The folder is made only after the page has rendered, so a failure leaves nothing behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "never"));
}

TEST(FitSize, KeepsAspectNeverEnlarges) {
  struct Case {
    int w, h, max, out_w, out_h;
  };
  // One factor is used for both sides, chosen so that the longer one fits. 1000 x 3 scales by 0.3
  // to 300 x 0.9, which comes out as 1: cutting off the fraction would give an image with no
  // height. 300 x 300 sits on the limit and stays as it is, while 301 x 301 is reduced.
  const Case cases[] = {{600, 800, 300, 225, 300}, {800, 600, 300, 300, 225}, {200, 250, 300, 200, 250},
                        {1000, 3, 300, 300, 1},    {301, 301, 300, 300, 300}, {300, 300, 300, 300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(fit_size(c.w, c.h, c.max, c.max), std::make_pair(c.out_w, c.out_h));
  }
}

// Covers both sides of the first comma, 999 and 1000, and a number that needs two.
TEST(GroupThousands, Commas) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(1048576), "1,048,576");
}

}  // namespace
}  // namespace quorvane::convert_pdf_png
