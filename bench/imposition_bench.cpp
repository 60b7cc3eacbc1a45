// Imposition of a sheet: 500 placements from 20 layered sources (each with
// its own image, 256 or 512 pixels square), saved. Counters: the sheet's size against the
// sum of its sources (images must be stored once) and the peak resident
// memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <random>
#include <string>
#include <vector>

#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// A layered source: an image on "Design", a stroked outline on "CutLine".
void write_source(const fs::path& path, unsigned seed, int side) {
  auto doc = pdf::new_document();
  std::mt19937 rng(seed);
  std::string pixels(static_cast<std::size_t>(side) * side * 3, '\0');
  // Six random bits per byte keep the image from compressing much below three quarters of its
  // size, so it makes up most of the file. The seed gives each source its own pixels, the same in
  // every run.
  for (char& c : pixels) c = static_cast<char>(rng() & 0x3f);
  QPDFObjectHandle image = QPDFObjectHandle::newStream(doc.get(), pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  // The data is raw, without a filter, so the side, three components and 8 bits must match the
  // string's length: 196,608 bytes for a side of 256.
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // The layers are indirect objects because the page's /Properties and the catalog's /OCProperties
  // have to refer to the same ones.
  QPDFObjectHandle design =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Design) >>"));
  QPDFObjectHandle cut =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutLine) >>"));
  QPDFObjectHandle page =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  // getKey returns a handle to the same dictionary, so this changes resources itself.
  resources.getKey("/XObject").replaceKey("/Im0", image);
  resources.replaceKey("/Properties", QPDFObjectHandle::newDictionary());
  resources.getKey("/Properties").replaceKey("/oc0", design);
  resources.getKey("/Properties").replaceKey("/oc1", cut);
  page.replaceKey("/Resources", resources);
  // oc0 and oc1 are the keys set in /Properties above. The matrix enlarges the unit-square image
  // to the whole 100 by 100 page.
  page.replaceKey("/Contents",
                  QPDFObjectHandle::newStream(doc.get(),
                                              "/OC /oc0 BDC q 100 0 0 100 0 0 cm /Im0 Do Q EMC\n"
                                              "/OC /oc1 BDC 0 0 0 RG 1 w 2 2 96 96 re S EMC\n"));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{design, cut}));
  oc.replaceKey("/D", QPDFObjectHandle::parse("<< /Order [] >>"));
  doc->getRoot().replaceKey("/OCProperties", oc);
  pdf::save_atomic(*doc, path);
}

// Opening the sources, building the sheet and saving it are timed; writing the sources and reading
// the sizes are not. range(0) is the number of placements, range(1) the side of the images.
void BM_ImposeSheet(benchmark::State& state) {
  const int sources = 20;
  const int placements = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("qv_imposition_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  std::uintmax_t source_bytes = 0;
  for (int i = 0; i < sources; ++i) {
    paths.push_back(dir / ("src" + std::to_string(i) + ".pdf"));
    write_source(paths.back(), static_cast<unsigned>(i + 1), static_cast<int>(state.range(1)));
    source_bytes += fs::file_size(paths.back());
  }
  const fs::path out = dir / "sheet.pdf";
  for (auto _ : state) {
    // Declared before doc, so it is destroyed after it.
    pdf::SourceDocuments opened;
    auto doc = pdf::new_document();
    creating_nest_pdf::SheetDocument sheet(*doc);
    QPDFObjectHandle page = doc->makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 3000 3000] >>"));
    QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
    // Marks the sources whose layers are on the sheet already: they are copied at a source's first
    // placement, 20 times for 500 placements, and not at its other 24.
    std::vector<bool> copied(sources, false);
    for (int i = 0; i < placements; ++i) {
      const int s = i % sources;
      QPDF& src = opened.open(paths[static_cast<std::size_t>(s)]);
      if (!copied[static_cast<std::size_t>(s)]) {
        creating_nest_pdf::_copy_ocgs_from_source(sheet, src);
        copied[static_cast<std::size_t>(s)] = true;
      }
      QPDFObjectHandle src_page = QPDFPageDocumentHelper(src).getAllPages().at(0).getObjectHandle();
      // The grid has 25 columns, 110 apart for parts of 100: placement 499 is at (2640, 2090),
      // inside the 3000 page. As 20 is a multiple of 4, a source keeps its angle, source 3 always
      // 270 degrees.
      creating_nest_pdf::place_part(sheet, page, src, src_page, (i % 25) * 110.0, (i / 25) * 110.0,
                                    (i % 4) * 90.0, i, paths[static_cast<std::size_t>(s)].string(),
                                    true);
    }
    opened.save(*doc, out);
  }
  state.counters["sheet_bytes"] = static_cast<double>(fs::file_size(out));
  state.counters["sources_bytes"] = static_cast<double>(source_bytes);
  // Near 1 when each image is stored once; one copy for each placement would bring it near 25, as
  // 500 / 20 = 25.
  state.counters["size_ratio"] =
      static_cast<double>(fs::file_size(out)) / static_cast<double>(source_bytes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // A high mark of the whole process, in KiB on Linux, so the second size also shows the first
  // one's peak if that was higher.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_ImposeSheet)->Args({500, 256})->Args({500, 512})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
