// The layered PDF's image as the cut-line generator hands it over: the file's
// own samples at full size (compressed while the cut line is computed), the
// rescaled working image with a target size.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"
#include "quorvane_tool/production/cutline/layered_pdf.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::cutline {
namespace {

namespace fs = std::filesystem;

// Asks qpdf to undo the stream filters, so the result is raw samples that can be compared byte for
// byte. The explicit length matters because samples may contain zero bytes.
std::string stream_bytes(QPDFObjectHandle s) {
  auto buf = s.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

TEST(CutlinePdfImage, FileSamplesAtFullSizeWorkingImageWithTarget) {
  testing::TempDir dir;
  const fs::path png = dir.path() / "sticker.png";
  cv::Mat img(300, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::ellipse(img, {200, 150}, {150, 100}, 0, 0, 360, cv::Scalar(20, 120, 220, 255), cv::FILLED, cv::LINE_AA);
  cv::Mat grain(300, 400, CV_8UC4);
  // The alpha range is 0 to 0, so the grain leaves transparency as drawn while giving colour even
  // to fully transparent pixels.
  cv::randu(grain, cv::Scalar::all(0), cv::Scalar(30, 30, 30, 0));
  img += grain;
  ASSERT_TRUE(cv::imwrite(png.string(), img));

  // Both runs share one source image but write to separate output names, so neither can read the
  // other's result.
  for (bool target : {false, true}) {
    SCOPED_TRACE(target);
    CutlineParams p;
    p.image_path = png.string();
    p.output_svg_path = (dir.path() / (target ? "t.svg" : "f.svg")).string();
    p.create_pdf = true;
    p.pdf_output_path = (dir.path() / (target ? "t.pdf" : "f.pdf")).string();
    if (target) p.target_size_mm = FormNumber::integer(20);
    LogCapture quiet;
    const Json r = create_cutline_single(p);
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    ASSERT_TRUE(r.contains("pdf_output")) << r.dump();
    EXPECT_TRUE(testing::qpdf_check(*p.pdf_output_path).ok());

    QPDF doc;
    doc.processFile(p.pdf_output_path->c_str());
    QPDFObjectHandle page = doc.getAllPages().at(0);
    QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/ImgData");
    const int w = image.getDict().getKey("/Width").getIntValueAsInt();
    const int h = image.getDict().getKey("/Height").getIntValueAsInt();
    EXPECT_EQ(image.getDict().getKey("/Filter").unparse(), "/FlateDecode");
    if (!target) {
      // The expected samples are decoded again from the PNG on disk, not taken from img, so the
      // PDF is held to what the file contains.
      const ImageSamples expected = decode_image_samples(read_file(png), png.string());
      EXPECT_EQ(w, 400);
      EXPECT_EQ(h, 300);
      // Comparing inside EXPECT_TRUE keeps a failure from printing 400 x 300 x 3 = 360000 bytes.
      EXPECT_TRUE(stream_bytes(image) == expected.rgb);
      EXPECT_TRUE(stream_bytes(image.getDict().getKey("/SMask")) == expected.alpha);
    } else {
      EXPECT_EQ(w, r["img_width"].get<int>());
      EXPECT_EQ(h, r["img_height"].get<int>());
      // Three bytes per pixel means that colour is stored without interleaved alpha. The cast
      // comes first so that the product is computed in size_t.
      EXPECT_EQ(stream_bytes(image).size(), static_cast<std::size_t>(w) * h * 3);
    }
  }
}

}  // namespace
}  // namespace quorvane::production::cutline
