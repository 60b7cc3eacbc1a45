// The keyring finishing passes on a 300-part sheet of three-layer artwork
// (Design, White, CutContour), imposed by the composition's own code: time
// per pass, content parses per pass (each content stream should be parsed
// once per run), and the process's peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"

namespace quorvane::bench {
namespace {

namespace fs = std::filesystem;
using namespace production::finishing;

// Runs the chain of finishing passes on a freshly built sheet up to one chosen pass and measures
// that pass. Run holds the sheet and what the passes hand on: the parsed page feeds the rebuild,
// whose cut items feed the cut PDF. Since the passes write into Run, each iteration builds a new
// one, and run_until does the earlier passes with the timer paused.
const char* kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const char* kCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
constexpr int kParts = 300;

std::shared_ptr<QPDF> artwork() {
  auto doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 60 40] >>"));
  // Both tint functions are linear from C0 to C1: CutContour at tint 1 comes out as pure magenta,
  // White at every tint as no ink.
  QPDFObjectHandle res = QPDFObjectHandle::parse(doc.get(),
      "<< /ColorSpace << /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] "
      "/CS1 [/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>] >> "
      "/ExtGState << /GS0 << /CA 1 >> >> >>");
  QPDFObjectHandle design = pdf::make_ocg(*doc, "Design");
  QPDFObjectHandle white = pdf::make_ocg(*doc, "White");
  QPDFObjectHandle cut = pdf::make_ocg(*doc, "CutContour");
  pdf::set_oc_properties(*doc, {design, white, cut});
  // The keys oc0 to oc2 must match the BDC operands in the content below, or the drawing loses its
  // layers.
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/oc0", design);
  props.replaceKey("/oc1", white);
  props.replaceKey("/oc2", cut);
  res.replaceKey("/Properties", props);
  std::string d = "/OC /oc0 BDC q 0.2 0.5 0.9 rg";
  // The squares span 4 to 56 across and 4 to 36 up, the area the white rectangle covers too; the
  // pattern has a period of 150, so the last 50 repeat the first 50.
  for (int i = 0; i < 200; ++i) d += " " + std::to_string(4 + i % 50) + " " + std::to_string(4 + i % 30) + " 3 3 re";
  d += " f Q EMC\n";
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(),
      d + "/OC /oc1 BDC q /CS1 cs 1 scn 4 4 52 32 re f Q EMC\n/OC /oc2 BDC q /CS0 CS 1 SCN 2 2 56 36 re S Q EMC\n"));
  page.replaceKey("/Resources", res);
  doc->addPage(page, false);
  return doc;
}

struct Run {
  std::shared_ptr<QPDF> source = artwork();
  std::shared_ptr<QPDF> sheet = pdf::new_document();
  QPDFObjectHandle page;
  // The profile path is kSrgb written out again; change both together.
  FinalizeOptions opts = FinalizeOptions::from_settings(Json::parse(
      R"({"layers": [{"name": "CutContour", "fixed": true}, {"name": "Design"}, {"name": "White"}], "whiteUnderEnabled": true,
          "srgbProfilePath": "/usr/share/color/icc/colord/sRGB.icc"})"));
  PlacedPage placed;
  std::vector<CutItem> cut_items;
  std::shared_ptr<QPDF> cut;

  Run() {
    LogCapture quiet;
    page = sheet->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 1400 1000] /Resources << >> >>"));
    sheet->addPage(page, false);
    page = sheet->getAllPages().front();
    creating_nest_pdf::SheetDocument s(*sheet);
    creating_nest_pdf::copy_ocgs_from_source(s, *source);
    for (int i = 0; i < kParts; ++i) {
      // Twenty columns, 68 apart, and 15 rows, 62 apart, leave room for the 60 by 40 artwork at
      // each quarter turn. Part 27 is in column 7, row 1, at (486, 72), turned by 270 degrees.
      creating_nest_pdf::place_part(s, page, *source, source->getAllPages().front(), 10 + (i % 20) * 68, 10 + (i / 20) * 62,
                                    (i % 4) * 90.0, i, "art.pdf", true);
    }
    creating_nest_pdf::add_page_content(*sheet, page, "q 0 0 0 1 k 20 20 m 30 20 l 30 30 l f Q\n");
  }
};

// The order is that of run_until, and the values 0 to 6 are the benchmark's arguments; a new pass
// has to be added in all three places.
enum class Pass { kParse, kRebuild, kCutPdf, kPrune, kDefaultRgb, kPdfx4, kSaveAndCheck };

void run_until(Run& r, Pass stop, benchmark::State& state) {
  // Returns true once the chosen pass has run, and run_until then stops. The timer must be paused
  // on entry: earlier passes run that way, and the chosen one resumes it only around fn.
  auto timed = [&](Pass p, auto&& fn) {
    if (p == stop) {
      // Read on both sides of the pass, so that parses of earlier passes are left out.
      const std::uint64_t before = pdf::content_parse_count();
      state.ResumeTiming();
      fn();
      state.PauseTiming();
      state.counters["parses"] = static_cast<double>(pdf::content_parse_count() - before);
      return true;
    }
    fn();
    return false;
  };
  if (timed(Pass::kParse, [&] { r.placed = parse_placed_page(r.page); })) return;
  if (timed(Pass::kRebuild, [&] { r.cut_items = build_print_page(*r.sheet, r.page, r.placed, r.opts).second; })) return;
  if (timed(Pass::kCutPdf, [&] {
        std::vector<double> box{0, 0, 1400, 1000};
        LogCapture quiet;
        r.cut = build_cut_pdf(r.cut_items, r.placed.marks, box, box, r.opts).first;
      }))
    return;
  if (timed(Pass::kPrune, [&] { pdf::prune_unused_resources(*r.sheet, r.page); })) return;
  if (timed(Pass::kDefaultRgb, [&] { pdf::apply_default_rgb(*r.sheet, r.page, kSrgb); })) return;
  // Read once, with the timer paused, by the first run that gets this far.
  static const std::string profile = [] {
    std::ifstream in(kCmyk, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  if (timed(Pass::kPdfx4, [&] { pdf::make_pdfx4(*r.sheet, r.page, "bench (print)", profile, "Coated FOGRA39 (ISO 12647-2:2004)"); }))
    return;
  timed(Pass::kSaveAndCheck, [&] {
    const fs::path out = fs::temp_directory_path() / "qv_finalize_bench_print.pdf";
    pdf::save_atomic(*r.sheet, out, pdf::SaveOptions{"1.6", false});
    auto back = pdf::open_document(out);
    pdf::check_pdfx4(*back);
    pdf::find_named_separations(*back, {"CutContour"});
    fs::remove(out);
  });
}

void BM_FinishingPass(benchmark::State& state) {
  const Pass pass = static_cast<Pass>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Run r;
    run_until(r, pass, state);
    state.ResumeTiming();
  }
  rusage usage{};
  // ru_maxrss is in KiB on Linux and is a high mark of the process, so a pass also shows the peak
  // of those run before it.
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FinishingPass)
    ->ArgName("pass")
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace quorvane::bench
