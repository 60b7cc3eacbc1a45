// A 200-pixel thumbnail of an image-heavy page (A4 filled by one 2480 x 3508
// photo) and of a vector-heavy page: through the warm render worker as the
// daemon makes it (PNG written), rendered in this process with and without
// the reduced decoding of large images, and pdftoppm making the same
// thumbnail as a child in the same run. Peak memory: the worker's VmHWM
// (reset before each benchmark; render_MiB is how far the renders took it
// above the idle worker's size) and pdftoppm's VmHWM at its exit.
//
// BM_BesidePeers: the tool's one-shot command, pdftoppm and Ghostscript as
// whole processes, interleaved, for 200-pixel thumbnails and 150 dpi pages
// of a vector page, of a photo page and of the same photo as Flate samples,
// a batch of twenty photo pages and a page of deeply nested marked content
// (counters: medians of the runs and of each iteration's own ratios);
// BM_ImagePageStages: the steps of the photo page at 150 dpi.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "bench/bench_child.hpp"
#include "quorvane_tool/image/png_writer.hpp"
#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"
#include "quorvane_tool/pdf/image_reduction.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/jpeg_pages.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::bench::status_mib;
using quorvane::bench::vm_hwm_mib;

constexpr int kThumbWidth = 200;

// A4 with `shapes` filled and stroked curved shapes and 60 lines of text.
void write_vector_page(const fs::path& path, int shapes = 6000) {
  QPDF pdf;
  pdf.emptyPDF();
  std::ostringstream c;
  c.precision(5);
  for (int i = 0; i < shapes; ++i) {
    const double x = 20 + std::fmod(i * 37.3, 540);
    const double y = 20 + std::fmod(i * 53.9, 800);
    const double r = 4 + std::fmod(i * 7.1, 18);
    c << std::fmod(i * 0.13, 1.0) << ' ' << std::fmod(i * 0.29, 1.0) << ' ' << std::fmod(i * 0.47, 1.0) << " rg "
      << x << ' ' << y << " m " << x + r << ' ' << y - r << ' ' << x + 2 * r << ' ' << y + r << ' ' << x + r << ' '
      << y + 2 * r << " c " << x - r << ' ' << y + r << ' ' << x - r << ' ' << y << ' ' << x << ' ' << y
      << " c b\n";
  }
  c << "0 0 0 rg BT /F1 9 Tf 30 800 Td 11 TL\n";
  for (int i = 0; i < 60; ++i) c << "(Die-cut sticker sheet, line " << i << ": vector artwork and text) '\n";
  c << "ET\n";
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey(
      "/F1", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, c.str()));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter w(pdf, path.c_str());
  w.write();
}

struct Inputs {
  Inputs() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    pages[0] = quorvane::testing::write_jpeg_page_pdf(dir / "photo.pdf", quorvane::testing::photo_page());
    pages[1] = dir / "vector.pdf";
    write_vector_page(pages[1]);
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  fs::path pages[2];
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

const char* label(int page) { return page == 0 ? "image-heavy page" : "vector-heavy page"; }

// ---- Peak memory -----------------------------------------------------------

// Starts the peak anew (Linux: "5" to clear_refs).
void reset_hwm(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// This process's living child running the tool: the render worker.
pid_t worker_pid() {
  const std::vector<pid_t> workers = quorvane::bench::children_running(QV_TOOL_PATH);
  return workers.empty() ? 0 : workers.front();
}

// The tool as a host starts it: this program names the tool as its own
// render worker (it has no worker mode), which the tool's children must not
// inherit, or they would render in the tool's image instead of the render
// worker program beside it.
class AsTheHostStartsIt {
 public:
  AsTheHostStartsIt() {
    if (const char* v = std::getenv(kVar)) saved_ = v;
    ::unsetenv(kVar);
  }
  ~AsTheHostStartsIt() {
    if (saved_) ::setenv(kVar, saved_->c_str(), 1);
  }
  AsTheHostStartsIt(const AsTheHostStartsIt&) = delete;
  AsTheHostStartsIt& operator=(const AsTheHostStartsIt&) = delete;

 private:
  static constexpr const char* kVar = "QUORVANE_RENDER_WORKER";
  std::optional<std::string> saved_;
};

// ---- Benchmarks --------------------------------------------------------------

void BM_ThumbnailInWorker(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const fs::path& pdf = inputs().pages[which];
  const std::string out = (inputs().dir / "thumb.png").string();
  auto thumb = [&] {
    quorvane::Json r = quorvane::pdf_thumb::generate_thumb(pdf.string(), out, kThumbWidth);
    if (r["ok"] != true) state.SkipWithError("thumbnail failed");
  };
  thumb();  // the worker is warm
  const pid_t worker = worker_pid();
  if (worker == 0) state.SkipWithError("no render worker found");
  const double idle = status_mib(worker, "VmRSS");
  reset_hwm(worker);
  for (auto _ : state) thumb();
  state.counters["peak_MiB"] = vm_hwm_mib(worker);
  state.counters["render_MiB"] = vm_hwm_mib(worker) - idle;
  state.SetLabel(label(which));
}
BENCHMARK(BM_ThumbnailInWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In this process: the page rendered at the thumbnail's scale, with the
// reduced decoding (second arg 1) or without it. Time only: the peak of a
// process that has run the other benchmarks says little.
void BM_RenderInProcess(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool reduced = state.range(1) != 0;
  const fs::path& pdf = inputs().pages[which];
  for (auto _ : state) {
    quorvane::pdf::PdfRenderDocument doc(pdf);
    const quorvane::pdf::PdfRenderPage page = doc.page(0);
    const double scale = kThumbWidth / page.width();
    quorvane::pdf::Bitmap b =
        reduced ? quorvane::pdf::render_rgb_reduced(pdf, 0, page, scale) : page.render_rgb(scale);
    benchmark::DoNotOptimize(b.pixels.data());
  }
  state.SetLabel(std::string(label(which)) + (reduced ? ", reduced decoding" : ", full decoding"));
}
BENCHMARK(BM_RenderInProcess)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: pdftoppm -png -scale-to-x 200 -scale-to-y -1, one process
// per thumbnail.
void BM_Pdftoppm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string width = std::to_string(kThumbWidth);
  quorvane::bench::run_child_each_iteration(
      state,
      {"pdftoppm", "-png", "-singlefile", "-scale-to-x", width, "-scale-to-y", "-1", inputs().pages[which].string(),
       (inputs().dir / "ppm").string()},
      "peak_MiB");
  state.SetLabel(label(which));
}
BENCHMARK(BM_Pdftoppm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same thumbnail as a one-shot command: the tool starts, spawns its
// render worker, writes the PNG and exits. peak_MiB is the tool's own
// process (the worker's is BM_ThumbnailInWorker's).
void BM_ThumbnailOneShot(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string args = "type=pdf_thumb,pdf_path=" + inputs().pages[which].string() +
                           ",output_path=" + (inputs().dir / "oneshot.png").string() + ",width=" +
                           std::to_string(kThumbWidth);
  const AsTheHostStartsIt host;
  quorvane::bench::run_child_each_iteration(state, {QV_TOOL_PATH, "convert", "-j", args}, "peak_MiB");
  state.SetLabel(label(which));
}
BENCHMARK(BM_ThumbnailOneShot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Beside the usual renderers -------------------------------------------
// Whole processes, as a host or a shell runs them: the tool's one-shot
// command (which starts its render worker), pdftoppm and Ghostscript, each
// task's three programs run in turn within every iteration (the order turns
// from one iteration to the next), so that load from elsewhere on the
// machine falls on all three alike. Counters are medians of the iterations:
// ours_ms, pdftoppm_ms, gs_ms and the ratios ours / peer.

// A4 holding one photo-like 2480 x 3508 JPEG with a few vector marks on it
// (crop marks, a frame, a filled badge), as a customer's photo sticker is.
// The photo has the fine grain of a camera's picture (the tests' photo is
// smooth, which no camera makes and which compresses like a drawing).
quorvane::testing::JpegPageSpec marked_photo_page() {
  quorvane::testing::JpegPageSpec spec = quorvane::testing::photo_page(16, 16);
  spec.images.at(0) =
      quorvane::testing::JpegImage{"Im0", quorvane::testing::grainy_photo_jpeg(2480, 3508), 2480, 3508, "/DeviceRGB", ""};
  spec.content +=
      "0 0 0 RG 0.5 w 10 28 m 24 28 l S 28 10 m 28 24 l S 585.276 28 m 571.276 28 l S 567.276 10 m 567.276 24 l S\n"
      "1 1 1 RG 2 w 28 28 539.276 785.89 re S\n"
      "0.85 0.1 0.2 rg 480 740 m 520 740 540 760 540 790 c 540 820 520 830 500 830 c 470 830 450 810 450 780 c h f\n";
  return spec;
}

struct PeerInputs {
  PeerInputs() {
    dir = inputs().dir / "peers";
    fs::create_directories(dir / "twenty");
    const quorvane::testing::JpegPageSpec spec = marked_photo_page();
    jpeg = spec.images.at(0).data;
    photo = quorvane::testing::write_jpeg_page_pdf(dir / "photo.pdf", spec);
    write_raw_copy(photo, dir / "photo-raw.pdf");
    write_raw_copy(photo, photo_flate = dir / "photo-flate.pdf", true);
    vector = dir / "vector.pdf";
    write_vector_page(vector, 30000);
    // Twenty one-page files for the tool's batch, one twenty-page file (an
    // image object of its own on each page) for the peers.
    QPDF all;
    all.emptyPDF();
    std::vector<QPDF> sources(20);
    for (int i = 0; i < 20; ++i) {
      const fs::path one = dir / "twenty" / ("p" + std::to_string(i + 1) + ".pdf");
      fs::copy_file(photo, one, fs::copy_options::overwrite_existing);
      twenty_files.push_back(one);
      sources[static_cast<std::size_t>(i)].processFile(photo.c_str());
      QPDFPageDocumentHelper(all).addPage(
          QPDFPageDocumentHelper(sources[static_cast<std::size_t>(i)]).getAllPages().at(0), false);
    }
    twenty = dir / "twenty.pdf";
    QPDFWriter w(all, twenty.c_str());
    w.write();
    write_deep_marks(deep_marks = dir / "deep-marks.pdf", 50000);
  }
  // A4 with one shape inside `depth` nested marked-content sequences.
  static void write_deep_marks(const fs::path& path, int depth) {
    std::string content;
    for (int i = 0; i < depth; ++i) content += "/Span << /MCID " + std::to_string(i) + " >> BDC\n";
    content += "0.2 0.4 0.8 rg 100 100 300 400 re f\n";
    for (int i = 0; i < depth; ++i) content += "EMC\n";
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] /Resources << >> >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter w(pdf, path.c_str());
    w.setCompressStreams(true);
    w.write();
  }
  // The page with its photo as decoded samples, unfiltered or (`flate`)
  // compressed by QPDF's writer, as a PDF maker without JPEG writes it.
  static void write_raw_copy(const fs::path& from, const fs::path& to, bool flate = false) {
    QPDF pdf;
    pdf.processFile(from.c_str());
    QPDFObjectHandle image =
        QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
    const std::shared_ptr<Buffer> jpeg = image.getRawStreamData();
    cv::Mat bgr = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg->getSize()), CV_8U, jpeg->getBuffer()), cv::IMREAD_COLOR);
    cv::cvtColor(bgr, bgr, cv::COLOR_BGR2RGB);
    image.replaceStreamData(std::string(reinterpret_cast<const char*>(bgr.data), bgr.total() * 3),
                            QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    QPDFWriter w(pdf, to.c_str());
    w.setCompressStreams(flate);
    w.write();
  }

  fs::path dir, photo, photo_flate, vector, twenty, deep_marks;
  std::string jpeg;  // the photo
  std::vector<fs::path> twenty_files;
};

PeerInputs& peer_inputs() {
  static PeerInputs in;
  return in;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct PeerTask {
  const char* label;
  std::vector<std::string> ours, pdftoppm, gs;
};

// A4's width in points as the renderers read it, and the dpi that makes
// a `pixels`-wide page.
constexpr double kA4Width = 595.2760009765625;
std::string dpi_for_width(int pixels) { return std::to_string(pixels * 72.0 / kA4Width); }

// The tool under test: this build's, or another build's named in
// QV_BENCH_TOOL (to set two builds side by side on the same inputs).
std::string tool_path() {
  const char* other = std::getenv("QV_BENCH_TOOL");
  return other && *other ? other : QV_TOOL_PATH;
}

PeerTask peer_task(int which) {
  const PeerInputs& in = peer_inputs();
  const std::string out = (in.dir / "out").string();
  const bool image = (which >= 2 && which <= 4) || which >= 6;
  const fs::path& pdf = which >= 6 ? in.photo_flate : image ? in.photo : in.vector;
  auto ours_thumb_of = [&](const fs::path& file, int width) {
    return std::vector<std::string>{tool_path(), "convert", "-j",
                                    "type=pdf_thumb,pdf_path=" + file.string() + ",output_path=" + out +
                                        "-ours.png,width=" + std::to_string(width)};
  };
  auto ours_thumb = [&](int width) { return ours_thumb_of(pdf, width); };
  auto gs = [&](const std::string& dpi, const fs::path& file) {
    return std::vector<std::string>{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                    "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-r" + dpi,
                                    "-o", out + "-gs-%d.png", file.string()};
  };
  // 150 dpi of A4 is 1240 pixels across.
  constexpr int k150 = 1240;
  switch (which) {
    case 6:
      return {"200 px thumbnail, Flate photo page", ours_thumb(kThumbWidth),
              {"pdftoppm", "-png", "-singlefile", "-scale-to-x", std::to_string(kThumbWidth), "-scale-to-y", "-1",
               pdf.string(), out + "-ppm"},
              gs(dpi_for_width(kThumbWidth), pdf)};
    case 7:
      return {"150 dpi, Flate photo page", ours_thumb(k150),
              {"pdftoppm", "-png", "-singlefile", "-r", "150", pdf.string(), out + "-ppm"}, gs("150", pdf)};
    case 0:
    case 2:
      return {image ? "200 px thumbnail, image page" : "200 px thumbnail, vector page (30,000 paths)",
              ours_thumb(kThumbWidth),
              {"pdftoppm", "-png", "-singlefile", "-scale-to-x", std::to_string(kThumbWidth), "-scale-to-y", "-1",
               pdf.string(), out + "-ppm"},
              gs(dpi_for_width(kThumbWidth), pdf)};
    case 1:
    case 3:
      return {image ? "150 dpi, image page" : "150 dpi, vector page (30,000 paths)", ours_thumb(k150),
              {"pdftoppm", "-png", "-singlefile", "-r", "150", pdf.string(), out + "-ppm"}, gs("150", pdf)};
    case 5:
      return {"200 px thumbnail, 50,000 nested marked-content sequences", ours_thumb_of(in.deep_marks, kThumbWidth),
              {"pdftoppm", "-png", "-singlefile", "-scale-to-x", std::to_string(kThumbWidth), "-scale-to-y", "-1",
               in.deep_marks.string(), out + "-ppm"},
              gs(dpi_for_width(kThumbWidth), in.deep_marks)};
    default: {
      std::string jobs;
      for (std::size_t i = 0; i < in.twenty_files.size(); ++i) {
        if (i) jobs += ", ";
        jobs += "{\"job_id\": \"" + std::to_string(i + 1) + "\", \"pdf_path\": \"" + in.twenty_files[i].string() +
                "\", \"output_path\": \"" + out + "-batch-" + std::to_string(i + 1) + ".png\"}";
      }
      const std::string request =
          "{\"type\": \"pdf_thumb\", \"width\": " + std::to_string(k150) + ", \"jobs\": [" + jobs + "]}";
      return {"20 image pages at 150 dpi: one batch of 20 files, one peer run of a 20-page file",
              {tool_path(), "convert", "-j", request},
              {"pdftoppm", "-png", "-r", "150", in.twenty.string(), out + "-ppm20"},
              gs("150", in.twenty)};
    }
  }
}

void BM_BesidePeers(benchmark::State& state) {
  const PeerTask task = peer_task(static_cast<int>(state.range(0)));
  const std::vector<std::string>* programs[3] = {&task.ours, &task.pdftoppm, &task.gs};
  std::vector<double> times[3];
  double peak[3] = {0, 0, 0};
  int turn = 0;
  const AsTheHostStartsIt host;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      const auto start = std::chrono::steady_clock::now();
      const quorvane::bench::ChildRun run = quorvane::bench::run_child(*programs[which]);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!run.ok) {
        state.SkipWithError((programs[which]->front() + " failed").c_str());
        return;
      }
      times[which].push_back(ms);
      peak[which] = std::max(peak[which], run.peak_mib);
    }
    ++turn;
  }
  const double ours = median(times[0]), ppm = median(times[1]), gs = median(times[2]);
  // Each iteration's own ratio, so that a load that came and went falls on
  // both runs of a pair.
  std::vector<double> paired_ppm, paired_gs;
  for (std::size_t i = 0; i < times[0].size(); ++i) {
    paired_ppm.push_back(times[0][i] / times[1][i]);
    paired_gs.push_back(times[0][i] / times[2][i]);
  }
  state.counters["paired_vs_pdftoppm"] = median(paired_ppm);
  state.counters["paired_vs_gs"] = median(paired_gs);
  state.counters["ours_ms"] = ours;
  state.counters["pdftoppm_ms"] = ppm;
  state.counters["gs_ms"] = gs;
  state.counters["vs_pdftoppm"] = ours / ppm;
  state.counters["vs_gs"] = ours / gs;
  state.counters["ours_peak_MiB"] = peak[0];
  state.SetLabel(task.label);
}
BENCHMARK(BM_BesidePeers)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);
BENCHMARK(BM_BesidePeers)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The renderer looks through every open marked-content sequence at each
// operator: the peer pays the square of the nesting, the tool's render copy
// leaves such sequences out.
BENCHMARK(BM_BesidePeers)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The photo as Flate-compressed samples: decoded whole and averaged down.
BENCHMARK(BM_BesidePeers)->DenseRange(6, 7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// Where a 150 dpi page of the image page spends its time, one step each:
// 0 the photo's JPEG decoded at full size (libjpeg, as the renderer's DCT
// filter does), 1 the page rendered (decoding, colour conversion, scaling
// and the marks), 2 the page with the photo as decoded samples (colour
// conversion and scaling without decoding), 3 the bitmap's PNG.
void BM_ImagePageStages(benchmark::State& state) {
  const PeerInputs& in = peer_inputs();
  const double scale = 150 / 72.0;
  static const quorvane::pdf::Bitmap page150 = [&] {
    return quorvane::pdf::PdfRenderDocument(in.photo).page(0).render_rgb(scale);
  }();
  const char* labels[] = {"JPEG decoding, 2480 x 3508", "render at 150 dpi", "render at 150 dpi, samples undecoded",
                          "PNG encoding, 1240 x 1754"};
  const int stage = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (stage) {
      case 0: {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(in.jpeg.data()), in.jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        std::vector<unsigned char> rows(static_cast<std::size_t>(cinfo.output_width) * 3 * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
          JSAMPROW line = rows.data() + static_cast<std::size_t>(cinfo.output_width) * 3 * cinfo.output_scanline;
          jpeg_read_scanlines(&cinfo, &line, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rows.data());
        break;
      }
      case 1:
      case 2: {
        quorvane::pdf::PdfRenderDocument doc(stage == 1 ? in.photo : in.dir / "photo-raw.pdf");
        benchmark::DoNotOptimize(doc.page(0).render_rgb(scale).pixels.data());
        break;
      }
      default: {
        const std::string png = quorvane::image::encode_png(page150.pixels.data(), page150.width, page150.height, 3,
                                                            static_cast<std::size_t>(page150.width) * 3);
        state.counters["bytes"] = static_cast<double>(png.size());
        break;
      }
    }
  }
  state.SetLabel(labels[stage]);
}
BENCHMARK(BM_ImagePageStages)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The thumbnail's PNG at compression levels and strategies through OpenCV
// (level 1 with RLE is OpenCV's own default), and as the thumbnail writes it
// (libpng alone, zlib's default level 6: BM_ThumbnailPngWriter).
void BM_ThumbnailPng(benchmark::State& state) {
  static const cv::Mat bgr = [] {
    quorvane::pdf::PdfRenderDocument doc(inputs().pages[0]);
    const quorvane::pdf::Bitmap b = doc.page(0).render_rgb(kThumbWidth / doc.page(0).width());
    cv::Mat rgb(b.height, b.width, CV_8UC3, const_cast<std::uint8_t*>(b.pixels.data()));
    cv::Mat out;
    cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    return out;
  }();
  std::vector<uchar> png;
  for (auto _ : state) {
    cv::imencode(".png", bgr, png,
                 {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(state.range(0)), cv::IMWRITE_PNG_STRATEGY,
                  static_cast<int>(state.range(1))});
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ThumbnailPng)
    ->ArgsProduct({{1, 4, 6, 9}, {cv::IMWRITE_PNG_STRATEGY_DEFAULT}})
    ->Args({1, cv::IMWRITE_PNG_STRATEGY_RLE})->Unit(benchmark::kMicrosecond);

void BM_ThumbnailPngWriter(benchmark::State& state) {
  static const quorvane::pdf::Bitmap rgb = [] {
    quorvane::pdf::PdfRenderDocument doc(inputs().pages[0]);
    return doc.page(0).render_rgb(kThumbWidth / doc.page(0).width());
  }();
  std::string png;
  for (auto _ : state) {
    png = quorvane::image::encode_png(rgb.pixels.data(), rgb.width, rgb.height, rgb.channels,
                                      static_cast<std::size_t>(rgb.width) * rgb.channels);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ThumbnailPngWriter)->Unit(benchmark::kMicrosecond);

}  // namespace
