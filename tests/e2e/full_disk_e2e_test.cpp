// The PDF writers of the road on a full disk, through the daemon as the host
// drives it: the disk fills at a chosen byte of the new file (a write that
// fails on purpose, loaded into the tool), or a small filesystem made for the
// test fills up where the machine allows one. Each answers failure with the
// reason, keeps the older file byte for byte and leaves no temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kJob = "0123456789abcdef0123456789abcd53";
const char* kNoSpace = "No space left on device";

// The environment that fills the disk after `bytes` bytes of the temporary
// of `name`; empty where the build cannot load it.
std::vector<std::string> full_disk_env(long long bytes, const std::string& name) {
#ifdef QV_FULL_DISK_PRELOAD
  return {std::string("LD_PRELOAD=") + QV_FULL_DISK_PRELOAD, "QV_FULL_DISK_AT=" + std::to_string(bytes),
          "QV_FULL_DISK_NAME=" + name};
#else
  (void)bytes;
  (void)name;
  return {};
#endif
}

#define REQUIRE_FULL_DISK()                                                         \
  if (full_disk_env(0, "x").empty()) GTEST_SKIP() << "a sanitizer build cannot preload the full disk"

// Temporaries (".<name>.tmp-XXXXXX") anywhere under `dir`.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".") && n.find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// The closing code of request `id` and whether the reason was told.
struct Closing {
  int exit_code = -2;
  bool told = false;
};
Closing closing(const ToolRun& run, const std::string& id) {
  Closing c;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    const Json v = Json::parse(line.substr(5));
    if (v.value("req_id", "") == id && v.contains("_done")) c.exit_code = v.value("exit_code", -1);
  }
  c.told = run.out.find(kNoSpace) != std::string::npos || run.err.find(kNoSpace) != std::string::npos;
  return c;
}

// Runs one request on a full disk at each byte in `at` (of the temporary of
// `output`'s name) and checks the promise; then once without it, which must
// succeed and replace the older file.
void expect_full_disk_kept(const Json& args, const fs::path& output, const fs::path& folder,
                           const std::vector<long long>& at) {
  const std::string older = read_file(output);
  for (long long bytes : at) {
    SCOPED_TRACE("disk full after " + std::to_string(bytes) + " bytes");
    ToolRun run = run_tool({"daemon"}, convert_request("f", args), {}, full_disk_env(bytes, output.filename().string()));
    const Closing c = closing(run, "f");
    EXPECT_EQ(c.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(c.told) << run.out << run.err;
    EXPECT_EQ(read_file(output), older);
    EXPECT_THAT(temporaries(folder), ::testing::IsEmpty());
  }
  ToolRun ok = run_tool({"daemon"}, convert_request("g", args));
  EXPECT_EQ(closing(ok, "g").exit_code, 0) << ok.out << ok.err;
  EXPECT_NE(read_file(output), older);
  EXPECT_TRUE(qpdf_check(output).ok()) << qpdf_check(output).output;
}

// An older, valid file at the final name.
void put_older(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_pdf(p);
}

fs::path spot_source(const fs::path& dir) {
  return write_layered_pdf(dir / "in.pdf",
                           {{"q 1 0 0 rg 10 10 40 40 re f Q\n/OC /MC0 BDC 0 0 1 rg 100 10 40 40 re f EMC\n"}});
}

Json spot_args(const fs::path& in, const fs::path& out) {
  return {{"type", "add_spot_color"}, {"input", in.string()}, {"output", out.string()},
          {"layer_name", "칼선"},     {"spot_name", "CutContour"}, {"cmyk_values", "0,1,0,0"}};
}

TEST(FullDiskE2E, AddSpotColorThroughTheDaemonAndItsCommandLine) {
  REQUIRE_FULL_DISK();
  TempDir dir;
  const fs::path in = spot_source(dir.path());
  const fs::path out = dir.path() / "out" / "spot.pdf";
  put_older(out);
  // At the first byte, after the first one and inside the file.
  expect_full_disk_kept(spot_args(in, out), out, dir.path(), {0, 1, 700});

  put_older(out);
  const std::string older = read_file(out);
  ToolRun cli = run_program(tool_path().parent_path() / "add_spot_color", {in.string(), out.string()}, "", dir.path(),
                            full_disk_env(300, "spot.pdf"));
  EXPECT_EQ(cli.status, 1) << cli.out << cli.err;
  EXPECT_THAT(cli.out + cli.err, HasSubstr(kNoSpace));
  EXPECT_EQ(read_file(out), older);
  EXPECT_THAT(temporaries(dir.path()), ::testing::IsEmpty());
}

TEST(FullDiskE2E, StickerResizeDiecut) {
  REQUIRE_FULL_DISK();
  TempDir hot;
  make_sticker_pdf(hot.path(), kJob, 50);
  const fs::path input = hot.path() / "queued" / kJob / "original.pdf";
  const fs::path output = hot.path() / "out" / "resized.pdf";
  put_older(output);
  const Json args = {{"type", "sticker_resize_diecut"}, {"job_id", kJob},          {"hotfolder", hot.path().string()},
                     {"input_pdf", input.string()},     {"output_pdf", output.string()},
                     {"die_cut_width_mm", 60},          {"die_cut_height_mm", 60}};
  expect_full_disk_kept(args, output, hot.path(), {0, 5000});
}

TEST(FullDiskE2E, StickerProductionPdf) {
  REQUIRE_FULL_DISK();
  TempDir dir;
  const fs::path sticker = make_sticker_pdf(dir.path(), kJob);
  const fs::path nest = write_nest_pdf(dir.path() / "nest" / "nest.pdf", sticker, {{30, 30}, {200, 40}}, 420, 420);
  const fs::path out = dir.path() / "made" / "sheet.pdf";
  put_older(out);
  const Json args = {{"type", "sticker_production_pdf"}, {"input", nest.string()}, {"output", out.string()},
                     {"die_name", "Die"},                {"kiss_name", "Kiss"},
                     {"srgb_profile_path", "/usr/share/color/icc/colord/sRGB.icc"}};
  expect_full_disk_kept(args, out, dir.path(), {0, 20000});
}

// A nesting run folder with two placed stickers.
fs::path nesting_run(const fs::path& hot, const std::string& run_id) {
  make_sticker_pdf(hot, kJob, 30);
  const std::string points = flattened_points(hot, kJob);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 60 40\">\n";
  // Each copy has an id of its own, as pre-nesting gives them.
  for (const auto& [at, id] : {std::pair{"2,2", kJob}, std::pair{"30,2", kJob + "_2"}}) {
    svg += "  <g transform=\"translate(" + std::string(at) + ")\"><polygon id=\"" + id + "\" points=\"" + points +
           "\"/></g>\n";
  }
  return write_nesting_run(hot, run_id, svg + "</svg>\n");
}

TEST(FullDiskE2E, CreatingNestPdfPlainSheet) {
  REQUIRE_FULL_DISK();
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const fs::path run = nesting_run(hot, "run53");
  put_older(run / "nested.pdf");
  const Json args = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", "run53"},
                     {"ratio", 0.1},                {"padding", 5}};
  expect_full_disk_kept(args, run / "nested.pdf", hot, {0, 4000});
}

std::string pdf_run_id(const fs::path& p) {
  QPDF doc;
  doc.processFile(p.string().c_str());
  QPDFObjectHandle id = doc.getTrailer().getKey("/Info").getKey("/QuorvaneRunId");
  return id.isString() ? id.getUTF8Value() : "";
}

// The finished set: one run id in each file and in the summary; a full disk
// while any file of the set (the summary included) is written keeps the
// whole older set; a temporary a killed run left beside it goes, other files
// stay.
TEST(FullDiskE2E, CreatingNestPdfFinishingSet) {
  REQUIRE_FULL_DISK();
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const fs::path run = nesting_run(hot, "runF");
  const std::string cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  Json args = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", "runF"},
               {"ratio", 0.1},                {"padding", 5}};
  args["finalize"] = {{"layers", Json::array({{{"name", "CutLine"}, {"fixed", true}}, {{"name", "Image"}}})},
                      {"cutlineNames", Json::array({"CutLine"})},
                      {"outputProfile", {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}, {"description", "PS CMYK"}}},
                      {"srgbProfilePath", "/usr/share/color/icc/colord/sRGB.icc"}};
  ToolRun first = run_tool({"daemon"}, convert_request("a", args));
  ASSERT_EQ(closing(first, "a").exit_code, 0) << first.out << first.err;
  const std::vector<std::string> set = {"nested.pdf", "nested_cut.pdf", "nested_cut_preview.svg", "nested.layers.json"};
  const Json summary = Json::parse(read_file(run / "nested.layers.json"));
  const std::string id = summary.value("run_id", "");
  ASSERT_EQ(id.size(), 32u) << summary.dump();
  EXPECT_EQ(pdf_run_id(run / "nested.pdf"), id);
  EXPECT_EQ(pdf_run_id(run / "nested_cut.pdf"), id);
  EXPECT_THAT(read_file(run / "nested_cut_preview.svg"), HasSubstr("data-run-id=\"" + id + "\""));

  std::vector<std::string> older;
  for (const auto& n : set) older.push_back(read_file(run / n));
  std::ofstream(run / ".nested.pdf.tmp-K1lled") << "a killed run's sheet";
  std::ofstream(run / ".nested.pdf.keep") << "someone else's";
  for (const char* name : {"nested.pdf", "nested_cut.pdf", "nested_cut_preview.svg", "nested.layers.json"}) {
    SCOPED_TRACE(name);
    ToolRun run_full = run_tool({"daemon"}, convert_request("f", args), {}, full_disk_env(100, name));
    const Closing c = closing(run_full, "f");
    EXPECT_EQ(c.exit_code, 1) << run_full.out << run_full.err;
    EXPECT_TRUE(c.told) << run_full.out << run_full.err;
    // The summary is staged with the other three, so it too keeps the older set.
    for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(read_file(run / set[i]), older[i]) << set[i];
    EXPECT_THAT(temporaries(hot), ::testing::IsEmpty());
  }
  EXPECT_EQ(read_file(run / ".nested.pdf.keep"), "someone else's");
}

TEST(FullDiskE2E, NestToPdfBins) {
  REQUIRE_FULL_DISK();
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job(32, 'a');
  write_layered_pdf(hot / "queued" / job / "original.pdf",
                    {{"0 1 0 rg 0 0 100 50 re f\n/OC /MC0 BDC 1 0 0 rg 0 0 50 25 re f EMC\n", {{"MC0", "Print"}},
                      "[0 0 100 50]"}});
  const fs::path run = hot / "processing" / "nesting" / "bins53";
  fs::create_directories(run);
  const Json part = {{"x", 10}, {"y", 10}, {"deg", 0}, {"sourceMetadata", {{"job_id", job}}}};
  std::ofstream(run / "bins53.json") << Json({{"bins", {{"0", {part, part}}}}}).dump();
  const fs::path bin = run / "output" / "bins53_bin_0.pdf";
  put_older(bin);
  const Json args = {{"type", "nest_to_pdf"}, {"uuid", "bins53"}, {"hotfolder_base", hot.string()}};
  expect_full_disk_kept(args, bin, hot, {0, 600});
}

// A real filesystem that fills up: a tmpfs too small for the older file and
// the new one together. Needs the right to mount.
TEST(FullDiskE2E, SmallFilesystemFillsUp) {
  TempDir dir;
  const fs::path mnt = dir.path() / "small";
  fs::create_directories(mnt);
  if (::mount("qv-full", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small filesystem here (" << std::strerror(errno) << ")";
  }
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // Artwork that does not compress: a stream of varied numbers, about 60 KB.
  std::string content = "/OC /MC0 BDC\n";
  for (int i = 0; content.size() < 60000; ++i) {
    content += std::to_string((i * 7919) % 997) + " " + std::to_string((i * 104729) % 991) + " m " +
               std::to_string((i * 31) % 200) + " " + std::to_string((i * 17) % 100) + " l S\n";
  }
  content += "EMC\n";
  const fs::path in = write_layered_pdf(dir.path() / "big.pdf", {{content}});
  const fs::path out = mnt / "spot.pdf";
  write_pdf(out);
  const std::string older = read_file(out);
  ToolRun run = run_tool({"daemon"}, convert_request("s", spot_args(in, out)));
  const Closing c = closing(run, "s");
  EXPECT_EQ(c.exit_code, 1) << run.out << run.err;
  EXPECT_TRUE(c.told) << run.out << run.err;
  EXPECT_EQ(read_file(out), older);
  EXPECT_THAT(temporaries(mnt), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvane::testing
