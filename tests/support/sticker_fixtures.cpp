/*
 * Makes the PDFs that production tests work on and measures what comes out. A drawn image is saved
 * into a job folder, the tool turns it into a sticker PDF, and that page is then placed as a form
 * on a nest page together with cut lines and marks. The reader at the end goes the other way and
 * measures stroked paths in a layer of a finished PDF. A separate helper sends one convert request
 * to a daemon and sorts its reply lines. Tool failures are recorded as test expectations, which do
 * not stop the helper.
 */
#include "tests/support/sticker_fixtures.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <sstream>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

DaemonAnswer ask_daemon(const Json& args, const std::string& req_id) {
  Json req = {{"req_id", req_id}, {"cmd", "convert"}, {"args", args}};
  // The daemon gets this one line and then the end of its input, so the run returns once it has
  // finished and closed its output.
  ToolRun run = run_tool({"daemon"}, req.dump() + "\n");
  DaemonAnswer a;
  a.err = run.err;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    // Dropping the five letters of "PYMSG" leaves the JSON from its opening brace.
    Json j = Json::parse(line.substr(5));
    if (j.contains("_daemon")) continue;
    // A missing or non-numeric exit code becomes -1, the same value as when no closing line came
    // at all.
    if (j.contains("_done")) a.exit_code = j["exit_code"].is_number() ? j["exit_code"].get<int>() : -1;
    else a.results.push_back(j);
  }
  return a;
}

namespace {

// The cut-line road over `img` as the job's background-free image.
fs::path sticker_from(const fs::path& hot, const std::string& job_id, const cv::Mat& img, int size_mm) {
  // The image has to be in place before the tool starts, since the request names only the hot
  // folder and the job id, not the file.
  const fs::path png = hot / "queued" / job_id / "derived/rembg/original_rembg.png";
  fs::create_directories(png.parent_path());
  EXPECT_TRUE(cv::imwrite(png.string(), img));
  Json args = {{"type", "creating_cutting_line"},
               {"hotfolder", hot.string()},
               {"jobs", Json::array({{{"job_id", job_id}}})},
               {"option", {{"create_pdf", true}, {"target_size_mm", size_mm}, {"offset_mm", 2},
}}};
  ToolRun run = run_tool({"convert", "-j", args.dump()});
  EXPECT_EQ(run.status, 0) << run.err;
  return hot / "queued" / job_id / "original.pdf";
}

}  // namespace

fs::path make_sticker_pdf(const fs::path& hot, const std::string& job_id, int size_mm) {
  // The ground has alpha 0 and the discs alpha 255, so transparency alone separates the art from
  // its background. The large disc spans pixels 30 to 370 both ways.
  cv::Mat img(400, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(img, {200, 200}, 170, cv::Scalar(40, 90, 220, 255), cv::FILLED);
  cv::circle(img, {200, 200}, 60, cv::Scalar(220, 200, 30, 255), cv::FILLED);
  return sticker_from(hot, job_id, img, size_mm);
}

fs::path make_wide_sticker_pdf(const fs::path& hot, const std::string& job_id, int size_mm) {
  cv::Mat img(600, 900, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // The ellipse spans x 80 to 680 and y 140 to 520, and the small disc lies wholly inside it, so
  // the ellipse alone sets the outline.
  cv::ellipse(img, {380, 330}, {300, 190}, 0, 0, 360, cv::Scalar(40, 90, 220, 255), cv::FILLED);
  cv::circle(img, {250, 300}, 70, cv::Scalar(220, 200, 30, 255), cv::FILLED);
  return sticker_from(hot, job_id, img, size_mm);
}

fs::path write_nest_pdf(const fs::path& out, const fs::path& sticker, const std::vector<NestPlacement>& placements,
                        double width, double height, bool marks, bool clip, bool art_only) {
  // The copied form may still draw stream data from its source document, so `src` has to live
  // until the nest PDF is written.
  QPDF src;
  src.processFile(sticker.string().c_str());
  QPDFPageObjectHelper sticker_page(src.getAllPages().at(0));
  QPDFObjectHandle src_form = sticker_page.getFormXObjectForPage();
  QPDFObjectHandle box = sticker_page.getMediaBox();
  // The upper-right corner is taken as width and height, which holds for a media box that starts
  // at 0 0.
  const double sw = box.getArrayItem(2).getNumericValue(), sh = box.getArrayItem(3).getNumericValue();

  QPDF doc;
  doc.emptyPDF();
  QPDFObjectHandle form = doc.copyForeignObject(src_form);
  // The cut-line road draws Image and CutLine; the kiss cut (a ring inside
  // the die cut, on the die cut's own layer form scaled about the centre)
  // is drawn between them, as the layered sticker PDF of a kiss-cut job is.
  {
    std::shared_ptr<Buffer> data = form.getStreamData();
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    // This text marks where the die cut is drawn; what precedes it is the artwork. If it is not
    // found, the test fails and the form keeps its content unchanged.
    const std::size_t at = text.find("q\n/OC /oc1 BDC\n/Cut Do");
    EXPECT_NE(at, std::string::npos) << text;
    char kiss[160];
    // Scaling by 0.8 and shifting by a tenth of the size keeps the centre fixed: for a width of
    // 100, x = 50 goes to 40 + 10 = 50, and the edges go to 10 and 90.
    std::snprintf(kiss, sizeof kiss, "q\n/OC /oc1 BDC\n0.8 0 0 0.8 %.4f %.4f cm\n/Cut Do\nEMC\nQ\n", 0.1 * sw, 0.1 * sh);
    if (at != std::string::npos) text.insert(at, kiss);
    // Erasing from the insertion point removes the kiss cut just added, the die cut and whatever
    // follows. The cut starts at a "q", so no graphics state is left open by it.
    if (art_only && at != std::string::npos) text.erase(at);
    // The data was read in decoded form, so it goes back with a null filter and null decode
    // parameters.
    form.replaceStreamData(text, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
  QPDFObjectHandle xobjs = QPDFObjectHandle::newDictionary();
  std::string content;
  char buf[1024];
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const auto& p = placements[i];
    const std::string name = "/FmW_" + std::to_string(i);
    xobjs.replaceKey(name, form);
    // A quarter turn maps (u, v) to (x + sh - v, y + u). The shift by `sh` keeps the lower-left
    // corner at the placement point: a 100 by 50 sticker at (10, 20) covers x 10 to 60 and y 20 to
    // 120.
    if (p.turned)
      std::snprintf(buf, sizeof buf, "q 0 1 -1 0 %.4f %.4f cm", p.x + sh, p.y);
    else
      std::snprintf(buf, sizeof buf, "q 1 0 0 1 %.4f %.4f cm", p.x, p.y);
    content += buf;
    // The rectangle follows the placement matrix, so it turns with the sticker and leaves one
    // point free on each side. The closing Q ends the clip before the next placement.
    if (clip) {
      std::snprintf(buf, sizeof buf, " -1 -1 %.4f %.4f re W n", sw + 2, sh + 2);
      content += buf;
    }
    content += " " + name + " Do Q\n";
  }
  if (marks) {
    // Each centre lies m + r = 14.1732 points from its two nearest page edges, which leaves a gap
    // of m outside the circle. The order is top left, top right, bottom left, bottom right, as y
    // grows upwards.
    const double r = 7.0866, m = 7.0866;
    const double cx[4] = {m + r, width - m - r, m + r, width - m - r};
    const double cy[4] = {height - m - r, height - m - r, m + r, m + r};
    // The usual control-point distance for drawing a quarter circle as one Bézier curve; four of
    // them close each mark.
    const double k = 0.5522847498 * r;
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf,
                    "q 0 0 0 1 k %.4f %.4f m %.4f %.4f %.4f %.4f %.4f %.4f c %.4f %.4f %.4f %.4f %.4f %.4f c "
                    "%.4f %.4f %.4f %.4f %.4f %.4f c %.4f %.4f %.4f %.4f %.4f %.4f c f Q\n",
                    cx[i] + r, cy[i], cx[i] + r, cy[i] + k, cx[i] + k, cy[i] + r, cx[i], cy[i] + r, cx[i] - k,
                    cy[i] + r, cx[i] - r, cy[i] + k, cx[i] - r, cy[i], cx[i] - r, cy[i] - k, cx[i] - k, cy[i] - r,
                    cx[i], cy[i] - r, cx[i] + k, cy[i] - r, cx[i] + r, cy[i] - k, cx[i] + r, cy[i]);
      content += buf;
    }
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjs);
  QPDFObjectHandle page = QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));
  doc.addPage(doc.makeIndirectObject(page), false);
  fs::create_directories(out.parent_path());
  QPDFWriter w(doc, out.string().c_str());
  w.write();
  return out;
}

std::vector<std::pair<double, double>> stroked_boxes(const fs::path& pdf_path, const std::string& layer) {
  QPDF pdf;
  pdf.processFile(pdf_path.string().c_str());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  QPDFObjectHandle xobjs = page.getKey("/Resources").getKey("/XObject");
  std::vector<std::pair<double, double>> boxes;
  for (const auto& key : xobjs.getKeys()) {
    QPDFObjectHandle form = xobjs.getKey(key);
    if (form.getDict().getKey("/QV_Layer").getUTF8Value() != layer) continue;
    auto data = form.getStreamData();
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
    // The inverted start values let the first point set all four bounds. They are reset after each
    // stroke, so that one path does not widen the next.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (std::string line; std::getline(lines, line);) {
      // The content is expected to have one operator per line. For "0 0 m", "10 0 l", "10 5 l",
      // "S" the result is 10 by 5, in the form's own coordinates: matrices are not applied and
      // only move and line points count.
      if (line == "S") {
        boxes.emplace_back(x1 - x0, y1 - y0);
        x0 = y0 = 1e9, x1 = y1 = -1e9;
      } else if (line.ends_with(" m") || line.ends_with(" l")) {
        std::istringstream nums(line);
        double x, y;
        nums >> x >> y;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  return boxes;
}

}  // namespace quorvane::testing
