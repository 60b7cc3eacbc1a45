// The per-bin export: bins of N placements from 20 layered sources (each
// with its own 256-pixel image), written through create_nested_pdf_v2.
// Counters: the bins' size against the sources' (images stored once per
// bin) and the peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "bench/bench_pdf_sources.hpp"
#include <qpdf/QPDFPageObjectHelper.hh>
#include <random>
#include <string>

#include "bench/bench_support.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// A source with an image on "Design", a background outside the layers and
// an outline on "CutLine".
void write_source(const fs::path& path, unsigned seed) {
  const int side = 256;
  // The whole source is built in memory: first the image and the resources, then a page that uses
  // them, then the file.
  auto doc = pdf::new_document();
  QPDFObjectHandle image = bench::noise_image(*doc, seed, side);
  // The names entered here, /Im0, /MC0 and /MC1, are the ones the content stream below uses; if a
  // name differs on either side, the image or the layer is not found.
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> /Properties << >> >>");
  resources.getKey("/XObject").replaceKey("/Im0", image);
  resources.getKey("/Properties")
      .replaceKey("/MC0", doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Design) >>")));
  resources.getKey("/Properties")
      .replaceKey("/MC1", doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutLine) >>")));
  QPDFObjectHandle page =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(),
                                                           "1 1 1 rg 0 0 100 100 re f\n"
                                                           "/OC /MC0 BDC q 100 0 0 100 0 0 cm /Im0 Do Q EMC\n"
                                                           "/OC /MC1 BDC 0 0 0 RG 1 w 2 2 96 96 re S EMC\n"));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  pdf::save_atomic(*doc, path);
}

// Standard error to /dev/null while it lives (one log line per part).
class QuietStderr {
 public:
  // Descriptor 2 has to be duplicated before it is replaced, or there would be nothing left to
  // restore.
  QuietStderr() : saved_(::dup(2)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  // Puts the saved descriptor back as 2, then closes the duplicate so that repeated iterations do
  // not use up descriptors.
  ~QuietStderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_NestPdfBins(benchmark::State& state) {
  const int sources = 20;
  const int placements = static_cast<int>(state.range(0));
  const fs::path hot = fs::temp_directory_path() / ("qv_nest_pdf_bench_" + std::to_string(getpid()));
  std::uintmax_t source_bytes = 0;
  std::vector<std::string> ids;
  for (int i = 0; i < sources; ++i) {
    // Thirty letters and a number from 10 to 29 make ids of 32 characters; starting at 10 keeps
    // the number at two digits.
    std::string id = std::string(30, 'a') + std::to_string(10 + i);
    fs::path p = hot / "queued" / id / "original.pdf";
    fs::create_directories(p.parent_path());
    write_source(p, static_cast<unsigned>(i + 1));
    source_bytes += fs::file_size(p);
    ids.push_back(id);
  }
  Json bin = Json::array();
  for (int k = 0; k < placements; ++k) {
    // Forty columns at a pitch of 14: k = 999 lands in column 39, row 24, so at x 546, y 336,
    // inside the 600 x 1200 board. As 20 sources divide evenly by 4 angles, a source has the same
    // angle at each of its placements.
    bin.push_back({{"x", (k % 40) * 14.0},
                   {"y", (k / 40) * 14.0},
                   {"deg", (k % 4) * 90},
                   {"sourceMetadata", {{"job_id", ids[static_cast<std::size_t>(k % sources)]}}}});
  }
  // Both bins hold the same placements, so one export writes two files of like content.
  Json doc = {{"board_mm", {{"w", 600}, {"h", 1200}}}, {"bins", {{"0", bin}, {"1", bin}}}};
  const fs::path out = hot / "out";
  for (auto _ : state) {
    bench::QuietStdout quiet_out;
    QuietStderr quiet_err;
    if (nest_pdf::create_nested_pdf_v2(doc, out, hot, "bench") != 0) state.SkipWithError("export failed");
  }
  std::uintmax_t bins_bytes = fs::file_size(out / "bench_bin_0.pdf") + fs::file_size(out / "bench_bin_1.pdf");
  // Two bins stand against the sources counted twice. With 100 or more placements every source is
  // in both bins, so a ratio that rises with the placements means that images are repeated.
  state.counters["bins_over_sources"] = static_cast<double>(bins_bytes) / static_cast<double>(2 * source_bytes);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in kilobytes. It is a high-water mark of the process, so it also covers
  // the setup and the benchmarks that ran before.
  state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  fs::remove_all(hot);
}
BENCHMARK(BM_NestPdfBins)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
