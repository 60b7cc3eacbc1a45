// Thumbnails per second over a 100-page PDF, and page sizes of 1,000 small
// PDFs, each beside the bare library doing the same reading or rendering.
#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/mods/extract_pdf_dims/extract_pdf_dims.hpp"
#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"
#include "quorvane_tool/pdf/renderer.hpp"

namespace {

namespace fs = std::filesystem;

// A folder that holds the inputs for the whole run.
struct Inputs {
  // Makes every input at once: one PDF of 100 pages for the thumbnails and 1,000 small ones for
  // the page sizes.
  Inputs() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards. Without a
    // folder no benchmark here has an input, so the process stops.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    write_pdf(dir / "hundred.pdf", 100);
    for (int i = 0; i < 1000; ++i) {
      small.push_back(dir / "small" / ("p" + std::to_string(i) + ".pdf"));
      // One, two or three pages in turn, 1,999 in all for the 1,000 files.
      write_pdf(small.back(), 1 + i % 3);
    }
  }
  ~Inputs() {
    // The overload with an error code reports a failed removal without throwing, which matters
    // because an exception leaving a destructor ends the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // `pages` A4 pages, each with a few filled shapes and a line of text.
  static void write_pdf(const fs::path& path, int pages) {
    // The first small file creates the "small" folder; later calls find it there, which is no
    // error.
    fs::create_directories(path.parent_path());
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    // One indirect font object serves all pages, so each page only refers to it.
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (int i = 0; i < pages; ++i) {
      std::string content = "0.9 0.2 0.1 rg 50 50 300 400 re f 0.1 0.4 0.8 rg 200 300 250 250 re f "
                            "0 0 0 rg BT /F1 24 Tf 72 760 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
      QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
      // Each page gets its own resources and /Font dictionary; /F1 is the name that the Tf
      // operator in the content uses.
      resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
      resources.getKey("/Font").replaceKey("/F1", font);
      QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
          "<< /Type /Page /MediaBox [0 0 595.276 841.89] >>"));
      page.replaceKey("/Resources", resources);
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
      helper.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.string().c_str());
    w.write();
  }

  fs::path dir;
  std::vector<fs::path> small;
};

// The inputs are made at the first call, shared by all benchmarks and removed when the process
// ends.
Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_Thumbnails100Pages(benchmark::State& state) {
  const fs::path pdf = inputs().dir / "hundred.pdf";
  const fs::path out = inputs().dir / "thumbs";
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // Asks for page i at a width of 200 pixels. The output names repeat in each iteration, so
      // later passes write over the same hundred files.
      quorvane::Json r = quorvane::pdf_thumb::generate_thumb(
          pdf.string(), (out / ("t" + std::to_string(i) + ".png")).string(), 200, i);
      if (r["ok"] != true) state.SkipWithError("thumbnail failed");
    }
  }
  // Counts pages, so the items per second are thumbnails per second.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Thumbnails100Pages)->Unit(benchmark::kMillisecond);

// Baseline: the renderer alone, document opened once, no PNG written.
void BM_RenderOnly100Pages(benchmark::State& state) {
  const fs::path pdf = inputs().dir / "hundred.pdf";
  for (auto _ : state) {
    // The document is opened within the timed loop, but once for all hundred pages;
    // BM_Thumbnails100Pages passes the path anew for every page.
    quorvane::pdf::PdfRenderDocument doc(pdf);
    for (int i = 0; i < 100; ++i) {
      auto page = doc.page(i);
      // The scale is the wanted width over the page's width: 200 / 595.276 is about 0.336, which
      // makes a picture of about 200 by 283 pixels.
      benchmark::DoNotOptimize(page.render_rgb(200 / page.width()).pixels.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RenderOnly100Pages)->Unit(benchmark::kMillisecond);

// One thumbnail-sized render of one page, in this process and through the
// bounded render worker (the hop a thumbnail pays for its limits).
void BM_RenderOnePageInProcess(benchmark::State& state) {
  // The first small file has a single page, so index 0 is its only valid page.
  const fs::path pdf = inputs().small.front();
  for (auto _ : state) {
    // Opened anew in each iteration, because the worker variant is also handed a path and not an
    // open document.
    quorvane::pdf::PdfRenderDocument doc(pdf);
    auto page = doc.page(0);
    benchmark::DoNotOptimize(page.render_rgb(200 / page.width()).pixels.data());
  }
}
// Wall time, as in the worker variant: the CPU time of this process would leave out work done in
// another one, and the two could not be compared.
BENCHMARK(BM_RenderOnePageInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderOnePageInWorker(benchmark::State& state) {
  const fs::path pdf = inputs().small.front();
  // This call stays outside the loop so that the start-up is not counted as part of a render.
  quorvane::pdf::render_rgb_to_width(pdf, 0, 200);  // starts the worker
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::pdf::render_rgb_to_width(pdf, 0, 200).bitmap.pixels.data());
}
BENCHMARK(BM_RenderOnePageInWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageSizes1000Pdfs(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& p : inputs().small) {
      // Called with one path at a time, as the baseline below also opens file by file.
      quorvane::Json r = quorvane::extract_pdf_dims::extract_dims_single(p.string());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PageSizes1000Pdfs)->Unit(benchmark::kMillisecond);

// Baseline: QPDF opening each file and reading its media boxes.
void BM_QpdfMediaBoxes1000Pdfs(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& p : inputs().small) {
      QPDF pdf;
      pdf.processFile(p.c_str());
      for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // Index 2 is the right edge of the box, and since the left edge is 0 it is also the width.
        // Reading a number makes QPDF resolve the box instead of only listing the page.
        benchmark::DoNotOptimize(page.getAttribute("/MediaBox", false).getArrayItem(2).getNumericValue());
      }
    }
  }
  // An item is a file here, not a page, so the rate compares directly with BM_PageSizes1000Pdfs.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_QpdfMediaBoxes1000Pdfs)->Unit(benchmark::kMillisecond);

}  // namespace
