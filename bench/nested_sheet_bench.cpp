// The nested sheet. BM_ImposeSheet: 500 placements from 20 layered sources
// (each with its own image, 256 or 512 pixels square), saved.
// BM_NestedSheet: the whole creating_nest_pdf run over a run folder of 300
// placed parts from 30 jobs, plain and with finishing. Counters: the sheet's size against the sum
// of its sources (images must be stored once) and the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "bench/bench_pdf_sources.hpp"
#include <qpdf/QPDFPageObjectHelper.hh>
#include <random>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nesting_run.hpp"
#include "quorvane_tool/mods/module_list.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// A layered source: an image on "Design", a stroked outline on "CutLine"
// along its page box, which is the outline the bench's nesting places.
void write_source(const fs::path& path, unsigned seed, int side) {
  auto doc = pdf::new_document();
  QPDFObjectHandle image = bench::noise_image(*doc, seed, side);
  // Both groups are indirect objects because the page's /Properties and the catalog's /OCGs must
  // point to the same object; direct dictionaries would become separate copies and the layers
  // would lose their link to the content.
  QPDFObjectHandle design =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Design) >>"));
  QPDFObjectHandle cut =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutLine) >>"));
  QPDFObjectHandle page =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  resources.getKey("/XObject").replaceKey("/Im0", image);
  resources.replaceKey("/Properties", QPDFObjectHandle::newDictionary());
  // The keys /oc0 and /oc1 are the names that the BDC operators in the content stream look up.
  resources.getKey("/Properties").replaceKey("/oc0", design);
  resources.getKey("/Properties").replaceKey("/oc1", cut);
  page.replaceKey("/Resources", resources);
  // The outline lies exactly on the page box, 100 by 100. BM_NestedSheet relies on this: at its
  // ratio of 0.1 the same outline is the 10 by 10 polygon it writes into the SVG. If one changes,
  // the other has to follow.
  page.replaceKey("/Contents",
                  QPDFObjectHandle::newStream(doc.get(),
                                              "/OC /oc0 BDC q 100 0 0 100 0 0 cm /Im0 Do Q EMC\n"
                                              "/OC /oc1 BDC 0 0 0 RG 1 w 0 0 100 100 re S EMC\n"));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  // A viewer finds the layers through the catalog's /OCProperties, which must list every group of
  // the document; marked content alone does not make a layer.
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{design, cut}));
  oc.replaceKey("/D", QPDFObjectHandle::parse("<< /Order [] >>"));
  doc->getRoot().replaceKey("/OCProperties", oc);
  pdf::save_atomic(*doc, path);
}

void BM_ImposeSheet(benchmark::State& state) {
  const int sources = 20;
  const int placements = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("qv_imposition_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  std::uintmax_t source_bytes = 0;
  // The sources are written once, before the timed loop, so that only the imposition and the save
  // are measured.
  for (int i = 0; i < sources; ++i) {
    paths.push_back(dir / ("src" + std::to_string(i) + ".pdf"));
    write_source(paths.back(), static_cast<unsigned>(i + 1), static_cast<int>(state.range(1)));
    source_bytes += fs::file_size(paths.back());
  }
  const fs::path out = dir / "sheet.pdf";
  for (auto _ : state) {
    // The opened sources are new in each iteration, so opening and parsing are part of the time.
    // They have to live until the save, since QPDF may fetch copied stream data from the source
    // document only when the target is written.
    pdf::SourceDocuments opened;
    auto doc = pdf::new_document();
    creating_nest_pdf::SheetDocument sheet(*doc);
    QPDFObjectHandle page = doc->makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 3000 3000] >>"));
    QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
    // One flag for each source: the layers of a source are copied at its first placement only. Of
    // 500 placements the first 20 copy layers and the other 480 reuse them.
    std::vector<bool> copied(sources, false);
    for (int i = 0; i < placements; ++i) {
      const int s = i % sources;
      QPDF& src = opened.open(paths[static_cast<std::size_t>(s)]);
      if (!copied[static_cast<std::size_t>(s)]) {
        creating_nest_pdf::copy_ocgs_from_source(sheet, src);
        copied[static_cast<std::size_t>(s)] = true;
      }
      QPDFObjectHandle src_page = QPDFPageDocumentHelper(src).getAllPages().at(0).getObjectHandle();
      // Parts of 100 points stand at a pitch of 110, 25 to a row. The last of 500, i = 499, is in
      // column 24 of row 19, at 2640, 2090, which leaves room on the 3000 x 3000 page. The angle
      // steps through 0, 90, 180 and 270.
      creating_nest_pdf::place_part(sheet, page, src, src_page, (i % 25) * 110.0, (i / 25) * 110.0,
                                    (i % 4) * 90.0, i, paths[static_cast<std::size_t>(s)].string(),
                                    true);
    }
    // Each iteration writes to the same path, so the sizes read after the loop are those of the
    // last sheet.
    opened.save(*doc, out);
  }
  state.counters["sheet_bytes"] = static_cast<double>(fs::file_size(out));
  state.counters["sources_bytes"] = static_cast<double>(source_bytes);
  // With 500 placements each of the 20 sources is placed 25 times. Images stored once keep the
  // ratio near 1; an image stored for every placement would drive it towards 25.
  state.counters["size_ratio"] =
      static_cast<double>(fs::file_size(out)) / static_cast<double>(source_bytes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The peak belongs to the whole process and never falls, so a benchmark that ran earlier can set
  // it. Run one benchmark alone to read its own figure.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(dir);
}
void BM_NestedSheet(benchmark::State& state) {
  const int jobs = 30;
  const int parts = static_cast<int>(state.range(0));
  const fs::path hot =
      fs::temp_directory_path() / ("qv_nested_sheet_bench_" + std::to_string(getpid()));
  std::uintmax_t source_bytes = 0;
  std::vector<std::string> ids;
  for (int i = 0; i < jobs; ++i) {
    char id[40];
    // Pads the number to 32 hexadecimal digits: i = 29 gives thirty zeros and then 1e. The 40-byte
    // buffer holds these and the closing zero.
    std::snprintf(id, sizeof id, "%032x", i + 1);
    ids.push_back(id);
    const fs::path pdf = hot / "queued" / id / "original.pdf";
    fs::create_directories(pdf.parent_path());
    write_source(pdf, static_cast<unsigned>(i + 1), 256);
    source_bytes += fs::file_size(pdf);
  }
  // 300 parts of 10 x 10 units (100 pt at ratio 0.1) in rows of 20.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 240 200\"><g>";
  for (int i = 0; i < parts; ++i) {
    // The rotation turns a part about its own corner, which moves the square out of its cell, and
    // the extra 10 brings it back. At 90 degrees it falls to the left of the corner, so x is
    // shifted; at 270 above it, so y is shifted; at 180 both. For i = 21 the angle is 90 and x is
    // 12 + 10 = 22, so the part covers 12 to 22 in x and in y.
    const int rot = (i % 4) * 90;
    const double x = (i % 20) * 12 + (rot == 90 || rot == 180 ? 10 : 0);
    const double y = (i / 20) * 12 + (rot == 180 || rot == 270 ? 10 : 0);
    // The id is the job id, an underscore and the running index. Each of the 30 jobs is placed ten
    // times, so the index is what keeps the ids unique.
    svg += "<g transform=\"translate(" + std::to_string(x) + "," + std::to_string(y) + ") rotate(" +
           std::to_string(rot) + ")\"><polygon id=\"" + ids[static_cast<std::size_t>(i % jobs)] +
           "_" + std::to_string(i) + "\" points=\"0,0 10,0 10,10 0,10\"/></g>";
  }
  svg += "</g></svg>";
  // The last folder name has to equal the process_id set below, and nested.pdf is read from this
  // folder after the runs.
  const fs::path run = hot / "processing" / "nesting" / "bench";
  fs::create_directories(run);
  // The stream is a temporary that closes at the end of the statement, so the SVG is complete on
  // disk before process_nesting reads it.
  std::ofstream(run / "nested_result.svg") << svg;
  creating_nest_pdf::NestingParams p;
  p.process_id = "bench";
  p.hotfolder = hot.string();
  // Units of the SVG per point of the source: 100 points times 0.1 gives the 10 units of each
  // polygon.
  p.ratio = 0.1;
  // The rows fill the sheet into its corners, where a mark would cover a
  // part (and the sheet would answer so).
  p.is_mark = false;
  if (state.range(1) != 0) {
    // This function can be entered several times in one process; the static initializer makes the
    // registration happen only once, and only if a finishing run is asked for.
    static const bool registered = [] {
      register_builtin_modules(module_registry());
      return true;
    }();
    (void)registered;
    // Keyring finishing: the print PDF, the cut PDF and the preview.
    const std::string cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    // The digest is taken from the very file named beside it, so path and sha256 agree on whatever
    // profile the machine has installed.
    p.finalize = {
        {"layers", Json::array({{{"name", "CutLine"}, {"fixed", true}}, {{"name", "Design"}}})},
        {"cutlineNames", Json::array({"CutLine"})},
        {"outputProfile", {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}}},
        {"srgbProfilePath", "/usr/share/color/icc/colord/sRGB.icc"}};
  }
  for (auto _ : state) {
    // A new capture for each iteration, so after a failure the text holds the log of that run
    // alone.
    LogCapture quiet;
    if (creating_nest_pdf::process_nesting(p) != 0) {
      const std::string log = quiet.text();
      // The marker is the Korean word for "exception". Its last occurrence starts the error
      // message; if the log has none, the whole log is reported.
      const std::size_t at = log.rfind("예외");
      state.SkipWithError(log.substr(at == std::string::npos ? 0 : at).c_str());
      // The early return skips the cleanup at the end, so the run folder is removed here too.
      fs::remove_all(hot);
      return;
    }
  }
  // Only nested.pdf is measured, with or without finishing, so the ratio means the same in both
  // variants.
  const std::uintmax_t sheet = fs::file_size(run / "nested.pdf");
  state.counters["sheet_bytes"] = static_cast<double>(sheet);
  state.counters["sources_bytes"] = static_cast<double>(source_bytes);
  state.counters["size_ratio"] = static_cast<double>(sheet) / static_cast<double>(source_bytes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(hot);
}
// The first argument is the number of parts; the second, when not 0, turns the finishing on.
BENCHMARK(BM_NestedSheet)
    ->Args({300, 0})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The second argument is the side of each image in pixels; going from 256 to 512 gives four times
// the pixels.
BENCHMARK(BM_ImposeSheet)
    ->Args({500, 256})
    ->Args({500, 512})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
