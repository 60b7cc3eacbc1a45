// The sticker production PDF of a nest page of 200 stickers, each its own
// form (a filled disc as artwork, a die cut and a kiss cut of 96 curve
// segments each on forms of their own), with four register marks: the page
// build in memory, and the whole run (save, reopen, inspection). Counters:
// peak resident memory and how often the most-parsed content stream was
// parsed in one decomposition (1: every stream once).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::production::sticker_production;
using quorvane::Json;

// Times how a nest page becomes a production page, using PDFs that are built here with QPDF and
// written to the temp directory. Two benchmarks share one nest file, made on first use: one builds
// the page in memory, the other runs from input path to output path. A third writes its own small
// file of nested forms and expects the page build to throw. Input files are written before the
// timed loops, while each iteration of the in-memory benchmarks reopens its file so that no parsed
// state carries over.
constexpr int kStickers = 200;

// Returns an open path of segments + 1 points, the last falling on the first again; callers append
// "h" to close it before painting. ring(50, 50, 48, 96) starts with "98.0000 50.0000 m" and goes
// on with 96 "l" lines.
std::string ring(double cx, double cy, double r, int segments) {
  std::string s;
  char buf[160];
  for (int i = 0; i <= segments; ++i) {
    const double a = 2 * M_PI * i / segments;
    std::snprintf(buf, sizeof buf, "%.4f %.4f %s\n", cx + r * std::cos(a), cy + r * std::sin(a), i ? "l" : "m");
    s += buf;
  }
  return s;
}

// The stream belongs to `pdf`, so the handle must be used in that document. A null `resources`
// leaves /Resources out, which suits content that names no resource. Content must stay within the
// 100 x 100 box, as a form is clipped to its /BBox.
QPDFObjectHandle form(QPDF& pdf, const std::string& content, QPDFObjectHandle resources) {
  auto f = QPDFObjectHandle::newStream(&pdf, content);
  f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  if (resources.isDictionary()) f.getDict().replaceKey("/Resources", resources);
  return f;
}

// Owns the temp directory: the constructor fills it and the destructor deletes it with everything
// later written there. The process id in its name keeps simultaneous runs apart.
struct Fixture {
  fs::path dir, nest;
  Fixture() {
    dir = fs::temp_directory_path() / ("qv-production-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    nest = dir / "nest.pdf";
    QPDF pdf;
    pdf.emptyPDF();
    auto xobjs = QPDFObjectHandle::newDictionary();
    std::string page;
    char buf[200];
    for (int i = 0; i < kStickers; ++i) {
      // Built anew for each sticker, so no two share a cut form: 200 stickers give 600 form
      // streams.
      auto cut_res = QPDFObjectHandle::newDictionary();
      auto cut_x = QPDFObjectHandle::newDictionary();
      cut_x.replaceKey("/Die", form(pdf, "1 w\n" + ring(50, 50, 48, 96) + "h S\n", QPDFObjectHandle::newNull()));
      cut_x.replaceKey("/Kiss", form(pdf, "0.5 w\n" + ring(50, 50, 30, 96) + "h S\n", QPDFObjectHandle::newNull()));
      cut_res.replaceKey("/XObject", cut_x);
      // The q/Q pair keeps the fill colour away from the cuts. The disc's radius of 46 lies
      // between the kiss cut's 30 and the die cut's 48.
      const std::string body = "q 0.2 0.4 0.8 rg\n" + ring(50, 50, 46, 96) + "f Q\nq /Kiss Do Q\nq /Die Do Q\n";
      const std::string name = "/FmW_" + std::to_string(i);
      xobjs.replaceKey(name, form(pdf, body, cut_res));
      // Twenty stickers to a row, 105 points apart. Sticker 199 lands at 20 + 19 * 105 = 2015 and
      // 20 + 9 * 105 = 965, so its box ends at 2115, 1065, short of the marks at 2120 and 1080.
      std::snprintf(buf, sizeof buf, "q 1 0 0 1 %d %d cm %s Do Q\n", 20 + (i % 20) * 105, 20 + (i / 20) * 105,
                    name.c_str());
      page += buf;
    }
    for (auto [x, y] : {std::pair{8, 8}, {2120, 8}, {8, 1080}, {2120, 1080}})
      page += "q 0 0 0 1 k " + std::to_string(x) + " " + std::to_string(y) + " 6 6 re f Q\n";
    auto res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xobjs);
    auto p = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 2140 1100] >>");
    p.replaceKey("/Resources", res);
    p.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, page));
    pdf.addPage(pdf.makeIndirectObject(p), false);
    QPDFWriter w(pdf, nest.c_str());
    w.write();
  }
  ~Fixture() { fs::remove_all(dir); }
};

const Fixture& fixture() {
  // Built on the first call and destroyed at program exit, so the nest file outlives every
  // benchmark run.
  static Fixture f;
  return f;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process so far, so a benchmark's
  // figure includes whatever ran before it.
  return u.ru_maxrss / 1024.0;
}

ProductionOptions options() {
  ProductionOptions o;
  // The names match the /Die and /Kiss resource keys of the fixture, without the slash.
  o.die_name = "Die";
  o.kiss_name = "Kiss";
  o.srgb_profile_path = "/usr/share/color/icc/colord/sRGB.icc";
  return o;
}

void BM_ProductionPage(benchmark::State& state) {
  const Fixture& f = fixture();
  int most = 0;
  std::size_t parses = 0;
  for (auto _ : state) {
    QPDF pdf;
    pdf.processFile(f.nest.c_str());
    // A fresh context each iteration keeps the counts to a single decomposition.
    NestContext ctx;
    Json report = build_production_page(pdf, options(), ctx);
    benchmark::DoNotOptimize(report);
    parses = ctx.parse_count();
    // Keeps the highest count over all streams and iterations, whereas `parses` holds the last
    // iteration's total.
    for (const auto& [id, n] : ctx.parses_per_object()) most = std::max(most, n);
  }
  state.counters["parses"] = static_cast<double>(parses);
  state.counters["max_parses_per_stream"] = most;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ProductionPage)->Unit(benchmark::kMillisecond);

void BM_ProductionFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Each iteration writes to the same output path, inside the fixture's directory.
    Json report = build_sticker_production_pdf(f.nest.string(), (f.dir / "production.pdf").string(), options());
    benchmark::DoNotOptimize(report);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ProductionFile)->Unit(benchmark::kMillisecond);

// A placed part whose twelve forms each draw the next eight times (8^11
// placements of the innermost fill): the page build refuses it by its work
// budget. Target: well under 2 s (it counts what the placement draws once
// per form before it scans).
void BM_ProductionRefusesFormsDrawnManyTimesOver(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / ("qv-production-deep-" + std::to_string(::getpid()) + ".pdf");
  {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle inner = form(pdf, "0 0 10 10 re f\n", QPDFObjectHandle::newNull());
    // Wraps from the inside out: each pass makes a form that draws the previous one eight times.
    // Eleven passes around the fill give twelve small streams, yet 8^11 = 8,589,934,592 placements
    // when expanded.
    for (int level = 0; level < 11; ++level) {
      std::string content;
      for (int k = 0; k < 8; ++k) content += "q /N Do Q\n";
      auto res = QPDFObjectHandle::newDictionary();
      auto x = QPDFObjectHandle::newDictionary();
      x.replaceKey("/N", inner);
      res.replaceKey("/XObject", x);
      inner = form(pdf, content, res);
    }
    auto res = QPDFObjectHandle::newDictionary();
    auto x = QPDFObjectHandle::newDictionary();
    x.replaceKey("/P0", inner);
    res.replaceKey("/XObject", x);
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q 1 0 0 1 10 10 cm /P0 Do Q\n"));
    pdf.addPage(page, false);
    QPDFWriter w(pdf, path.c_str());
    w.write();
  }
  for (auto _ : state) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    NestContext ctx;
    // Opening the file stays outside the try, so a file that can't be read is not taken for a
    // refusal.
    try {
      Json report = build_production_page(pdf, options(), ctx);
      benchmark::DoNotOptimize(report);
      state.SkipWithError("the page was not refused");
    } catch (const std::exception&) {
    }
  }
  fs::remove(path);
}
BENCHMARK(BM_ProductionRefusesFormsDrawnManyTimesOver)->Unit(benchmark::kMillisecond);

}  // namespace
