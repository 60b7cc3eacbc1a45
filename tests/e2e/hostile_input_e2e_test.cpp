// Requests and files made to break the program, through the daemon as the
// host drives it: each gets a clear error and a closing line, and the daemon
// serves the next line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/nested_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The two runs of brackets have the same length, so the text is well formed and depth is the one
// thing a parser can object to. nested_list(2) gives "[[]]": the innermost list is empty and
// counts as a level.
std::string nested_list(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Appended after the request under test to show that the daemon still reads its input. "foo" is
// not a command, so the answer is a closing line with exit_code 1, and it needs no files or
// arguments. The newline ends the request; kNextClosing has none because out_lines() is compared
// without line ends.
const std::string kNext = "{\"req_id\": \"next\", \"cmd\": \"foo\"}\n";
const std::string kNextClosing = "PYMSG{\"req_id\": \"next\", \"_done\": true, \"exit_code\": 1}";

// Each case gets its own daemon, which reads the bad line and then kNext. The req_id in the answer
// is taken from the unparsable line itself where that can be done, so the cases vary where the id
// stands and what type it has.
TEST(HostileRequests, LinesThatAreNoRequestsAreAnsweredAndTheNextIsServed) {
  struct Case {
    const char* what;
    std::string line;
    // Empty where the exact parser message is not pinned; the prefix check in the loop then still
    // requires an "invalid JSON" error.
    std::string error_line;
    std::string closing;
  };
  // Holds its own quotation marks, so it can be spliced in as the JSON value of "error".
  const std::string deep_error = "\"invalid JSON: JSON nested deeper than 256 levels\"";
  // 256 levels in all: the request object and 255 lists.
  const std::string deepest = "{\"req_id\": \"d256\", \"cmd\": \"foo\", \"args\": " + nested_list(255) + "}";
  // The depth limit counts the request object too: 256 lists inside it make 257 levels, one too
  // many. An id survives when it is complete before the fault and is a string or a number, so 7
  // comes back unquoted. It is null when it follows the fault ("late"), is an object, belongs to
  // the nested args, or sits inside a list that is the whole request.
  const Case cases[] = {
      {"50,000 levels in args", "{\"req_id\": \"x\", \"cmd\": \"convert\", \"args\": " + nested_list(50000) + "}",
       "PYMSG{\"error\": " + deep_error + ", \"req_id\": \"x\"}",
       "PYMSG{\"req_id\": \"x\", \"_done\": true, \"exit_code\": 1}"},
      {"257 levels", "{\"req_id\": \"d257\", \"args\": " + nested_list(256) + "}",
       "PYMSG{\"error\": " + deep_error + ", \"req_id\": \"d257\"}",
       "PYMSG{\"req_id\": \"d257\", \"_done\": true, \"exit_code\": 1}"},
      {"a number beyond the double range",
       "{\"req_id\": \"big\", \"cmd\": \"convert\", \"args\": {\"type\": \"add_spot_color\", \"tint\": 1e309}}",
       "PYMSG{\"error\": \"invalid JSON: number overflow parsing '1e309'\", \"req_id\": \"big\"}",
       "PYMSG{\"req_id\": \"big\", \"_done\": true, \"exit_code\": 1}"},
      {"a numeric id", "{\"req_id\": 7, \"args\": {", "", "PYMSG{\"req_id\": 7, \"_done\": true, \"exit_code\": 1}"},
      {"the fault before the id", "{\"cmd\": 1e309, \"req_id\": \"late\"}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"an id that is an object", "{\"req_id\": {\"a\": 1}, \"args\": nope}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"an id inside args is not the request's", "{\"args\": {\"req_id\": \"inner\"}, x}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"a list", "[{\"req_id\": \"in-list\"}]",
       "PYMSG{\"error\": \"invalid JSON: request is a JSON list, not an object\", \"req_id\": null}",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = run_tool({"daemon"}, c.line + "\n" + kNext);
    // The process status stays 0 although both requests fail; failure is reported per request, in
    // the exit_code of its closing line.
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = run.out_lines();
    // The lines are, in order, the ready line, the error, the closing line and the answer to
    // kNext. This is an ASSERT because the checks below index into the list.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    if (!c.error_line.empty()) {
      EXPECT_EQ(lines[1], c.error_line);
    }
    // Runs for every case, including those without an error_line, and also fixes "error" as the
    // first key of the message.
    EXPECT_THAT(lines[1], HasSubstr("{\"error\": \"invalid JSON: "));
    EXPECT_EQ(lines[2], c.closing);
    EXPECT_EQ(lines[3], kNextClosing);
    EXPECT_THAT(run.err, HasSubstr("[daemon] invalid JSON: "));
  }
  {
    SCOPED_TRACE("256 levels are a request");
    // This request also ends with exit_code 1, because "foo" is no command, so the exit code
    // cannot tell it from a refused line. The proof that it was parsed is the list of exactly
    // three lines, with no error between ready and closing, and the runner's message on stderr.
    ToolRun run = run_tool({"daemon"}, deepest + "\n" + kNext);
    EXPECT_EQ(run.out_lines(), std::vector<std::string>({"PYMSG{\"_daemon\": \"ready\"}",
                                                         "PYMSG{\"req_id\": \"d256\", \"_done\": true, \"exit_code\": 1}",
                                                         kNextClosing}));
    EXPECT_THAT(run.err, HasSubstr("[runner] not command: 'foo'"));
  }
}

// The request itself is shallow and parses; the depth limit has to act a second time, when the
// export reads run.json from disk.
TEST(HostileRequests, ADeepRunFileIsRefusedByThePerBinExport) {
  TempDir dir;
  const fs::path hot = dir.path() / "hot";
  // The path is relative to the temp directory, so it lies under the hot folder passed as
  // hotfolder_base, in the directory named by the uuid "run".
  dir.write("hot/processing/nesting/run/run.json", "{\"bins\": {\"1\": " + nested_list(50000) + "}}");
  const Json args = {{"type", "nest_to_pdf"}, {"uuid", "run"}, {"hotfolder_base", hot.string()}};
  ToolRun run = run_tool({"daemon"}, convert_request("bins", args) + kNext);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = run.out_lines();
  ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
  // This failure is a plain result line without the PYMSG prefix or a req_id, unlike the error for
  // a request line that cannot be parsed.
  EXPECT_EQ(lines[1], "{\"success\": false, \"error\": \"invalid JSON: JSON nested deeper than 256 levels\"}");
  EXPECT_EQ(lines[2], "PYMSG{\"req_id\": \"bins\", \"_done\": true, \"exit_code\": 1}");
  EXPECT_EQ(lines[3], kNextClosing);
  EXPECT_FALSE(fs::exists(hot / "processing/nesting/run/output/run_bin_1.pdf"));
}

// One daemon takes all the requests in a row and they share one output path, so a refused request
// that wrote anything would show up in the checks after the loop.
TEST(HostileRequests, SpotColoursOutsideTheirRangesAreRefusedAndNothingIsWritten) {
  TempDir dir;
  const fs::path input = write_layered_pdf(dir.path() / "in.pdf", {closed_cutline_page()});
  const fs::path output = dir.path() / "out.pdf";
  const Json base = {{"type", "add_spot_color"}, {"input", input.string()}, {"output", output.string()}};
  // Copies the valid base request and replaces or adds one key, so each case has a single reason
  // to be refused.
  auto with = [&](const char* key, const Json& value) {
    Json args = base;
    args[key] = value;
    return args;
  };
  struct Case {
    const char* what;
    Json args;
    const char* error;
  };
  // JSON has no literal for nan or inf, so those arrive as text, which the option also accepts as
  // a number. The integer -5 is reported as -5.0. cmyk_values is tried both as comma-separated
  // text and as a list, and the message quotes the offending component, not the whole value. For
  // the long name, 10 << 20 is 10485760 bytes.
  const Case cases[] = {
      {"tint nan", with("tint", "nan"), "tint must be between 0.0 and 1.0, not nan"},
      {"tint inf", with("tint", "inf"), "tint must be between 0.0 and 1.0, not inf"},
      {"tint -5", with("tint", -5), "tint must be between 0.0 and 1.0, not -5.0"},
      {"tint 1e300", with("tint", 1e300), "tint must be between 0.0 and 1.0, not 1e+300"},
      {"cmyk text below 0", with("cmyk_values", "-5,1,0,0"), "cmyk_values must be between 0.0 and 1.0, not -5.0"},
      {"cmyk list above 1", with("cmyk_values", {0, 1, 0, 2}), "cmyk_values must be between 0.0 and 1.0, not 2.0"},
      {"cmyk nan", with("cmyk_values", "0,nan,0,0"), "cmyk_values must be between 0.0 and 1.0, not nan"},
      {"a spot name of 128 bytes", with("spot_name", std::string(128, 'S')),
       "spot_name must hold 1 to 127 bytes, not 128"},
      {"a spot name of 10 MB", with("spot_name", std::string(10 << 20, 'S')),
       "spot_name must hold 1 to 127 bytes, not 10485760"},
  };
  std::string input_lines;
  // The index becomes the id, s0 to s8 for the nine cases, which lets the loop below match each
  // closing line to its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) input_lines += convert_request("s" + std::to_string(i), cases[i].args);
  // 127 bytes is the upper limit itself, so this request must pass; with the 128-byte case it pins
  // the boundary from both sides.
  input_lines += convert_request("good", with("spot_name", std::string(127, 'S')));
  ToolRun run = run_tool({"daemon"}, input_lines);
  EXPECT_EQ(run.status, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The closing newline in the pattern makes sure that nothing follows the closing object on its
    // line.
    EXPECT_THAT(run.out, HasSubstr("PYMSG{\"req_id\": \"s" + std::to_string(i) + "\", \"_done\": true, \"exit_code\": 1}\n"));
    EXPECT_THAT(run.err, HasSubstr(std::string("[add_spot_color] 오류: ") + cases[i].error + "\n"));
  }
  // Only the last request, in range, wrote the file.
  EXPECT_THAT(run.out, HasSubstr("PYMSG{\"req_id\": \"good\", \"_done\": true, \"exit_code\": 0}\n"));
  const std::size_t applied = run.out.find("[add_spot_color] page 1: spot color applied");
  // npos is larger than any position, so without this stop the order check below would pass even
  // if the text was not found.
  ASSERT_NE(applied, run.out.npos);
  // The first and the last match are the same position, so the phrase occurs once: one request was
  // applied.
  EXPECT_EQ(run.out.find("spot color applied"), run.out.rfind("spot color applied"));
  // s8 is the last refused request, so the page was coloured after all the refusals. If s8 were
  // not in the output, find would give npos and the comparison would fail.
  EXPECT_GT(applied, run.out.find("\"req_id\": \"s8\""));
  EXPECT_TRUE(qpdf_check(output).ok());
}

// The data of every inline image in the streams of `pdf`, and the number of
// instructions whose operator is EI (an image ended early leaves one).
std::pair<std::vector<std::string>, int> inline_images(const fs::path& pdf) {
  QPDF doc;
  // Opens the file from disk, so the result describes what was really written, not an object still
  // in memory.
  doc.processFile(pdf.string().c_str());
  std::vector<std::string> data;
  int stray = 0;
  // Goes through the objects of the whole file rather than the page contents, so images inside
  // form streams are counted too.
  for (QPDFObjectHandle obj : doc.getAllObjects()) {
    if (!obj.isStream()) continue;
    // getStreamData undoes the stream's filters; the search and the parser below need the plain
    // bytes, not compressed ones.
    auto buffer = obj.getStreamData();
    const std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // An inline image starts with the operator BI, so a stream without these two bytes can hold
    // none and need not be parsed.
    if (bytes.find("BI") == std::string::npos) continue;
    for (const pdf::Instruction& ins : pdf::parse_content_or_empty(bytes)) {
      if (ins.image) data.push_back(ins.image->data);
      // An EI that properly ends an image is consumed with it, so one that appears as an
      // instruction of its own means that the image was cut short.
      if (ins.op == "EI") ++stray;
    }
  }
  return {data, stray};
}

// An inline image found by its EI: the first EI has "/a % EI Q Q Q" and then
// a word that is no operator within eight tokens, so it is not the end; the
// EI inside that comment-like text is. Written back with the data on a line
// of its own, the first EI would end the image.
TEST(HostileRequests, AnInlineImageFoundByItsEndSurvivesTheSheetAndTheProduction) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc063";
  LayeredPage page = closed_cutline_page();
  // Counting tokens after each EI shows the choice. After the first, the comment is skipped and
  // "/a 1 2 3 4 5 done" puts the unknown word seventh, within the eight. After the second, "Q Q Q
  // 1 2 3 4 5 done" puts it ninth, out of reach. The three q at the start balance the three Q.
  page.content += "q q q 10 0 0 10 120 20 cm\nBI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 00ff> EI /a % EI Q Q Q\n"
                  "1 2 3 4 5 done\n";
  make_pdf_job(hot, job, page);
  const fs::path nested = compose_nested_sheet(hot, "run63", {{job, 2, 2}}, 24, 14);
  ASSERT_TRUE(fs::exists(nested));
  // The expected data runs from after ID up to the second EI, with the first EI inside it, and no
  // EI is left over. The same value is checked after both steps, so neither may shorten or extend
  // the image.
  const std::pair<std::vector<std::string>, int> whole = {{"00ff> EI /a %"}, 0};
  EXPECT_EQ(inline_images(nested), whole);
  const fs::path out = tmp.path() / "production.pdf";
  // Takes the sheet just composed as its input, so the image is read and written a second time.
  DaemonAnswer a = ask_daemon({{"type", "sticker_production_pdf"}, {"input", nested.string()},
                               {"output", out.string()}, {"die_name", "Die"}, {"kiss_name", "Kiss"},
                               {"srgb_profile_path", "/usr/share/color/icc/colord/sRGB.icc"}});
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_THAT(a.err, ::testing::Not(HasSubstr("content syntax error")));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;
  EXPECT_EQ(inline_images(out), whole);
}

// A nesting result that places a part by nan, inf or a number beyond the
// double range is refused by both readers, naming the part; no sheet.
TEST(HostileRequests, NonFiniteNestingResultsAreRefusedNamingThePart) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc064";
  ASSERT_TRUE(make_nest_jobs(hot, {{job}}));
  const std::string pts = flattened_points(hot, job);
  // Swaps the viewBox that nested_result_svg writes for a 40 by 30 sheet; 13 is the length of "0 0
  // 40.0 30.0". If the helper's number format or the sheet size changes, find returns npos and
  // replace throws std::out_of_range.
  auto with_viewbox = [&](const std::string& vb) {
    std::string svg = nested_result_svg({{job, pts, "translate(5,5)"}}, 40, 30);
    return svg.replace(svg.find("0 0 40.0 30.0"), 13, vb);
  };
  struct Case {
    std::string svg;
    std::string refusal;  // of both steps; the offsets alone ignore a viewBox
    // False for the viewBox cases, where the offsets request has to succeed with exit_code 0.
    bool offsets_refuse = true;
  };
  const std::string part = "part '" + job + "': ";
  // The numbers are bad as words (inf, NaN) and as 1e999, which is written like a number but
  // exceeds a double. In the third case a valid translate comes first, so the whole transform list
  // must be checked. The viewBox cases come last because the run directory is shared: an
  // offset.json left by their successful offsets step could trip the check for its absence in a
  // later case.
  const Case cases[] = {
      {nested_result_svg({{job, pts, "translate(inf inf)"}}, 40, 30),
       part + "transform 'translate(inf inf)' holds a number that is not finite"},
      {nested_result_svg({{job, pts, "translate(1e999, 5)"}}, 40, 30),
       part + "transform 'translate(1e999, 5)' holds a number that is not finite"},
      {nested_result_svg({{job, pts, "translate(5,5) rotate(NaN)"}}, 40, 30),
       part + "transform 'translate(5,5) rotate(NaN)' holds a number that is not finite"},
      {with_viewbox("0 0 nan 30"), "viewBox '0 0 nan 30' holds a number that is not finite", false},
      {with_viewbox("0 0 40 1e999"), "viewBox '0 0 40 1e999' holds a number that is not finite", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Each case writes its SVG under the same run name; the returned directory is where the
    // outputs are looked for.
    const fs::path run = write_nesting_run(hot, "run", c.svg);
    std::string input = convert_request("o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()},
                                              {"process_id", "run"}});
    input += convert_request("n", {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()},
                                   {"process_id", "run"}, {"ratio", 0.1}});
    ToolRun r = run_tool({"daemon"}, input + kNext);
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_FALSE(lines.empty());
    // Taken from the end, since the number of lines before it differs between the cases.
    EXPECT_EQ(lines.back(), kNextClosing);
    const std::string offsets_closing =
        "PYMSG{\"req_id\": \"o\", \"_done\": true, \"exit_code\": " + std::string(c.offsets_refuse ? "1" : "0") + "}";
    EXPECT_THAT(r.out, HasSubstr(offsets_closing + "\n"));
    if (c.offsets_refuse) {
      // The offsets step reports its refusal as a plain "[Error]" line, while the sheet step below
      // sends a PYMSG object with the request's id.
      EXPECT_THAT(r.out, HasSubstr("[Error] Parsing nested_result.svg: " + c.refusal + "\n"));
      EXPECT_FALSE(fs::exists(run / "offset.json"));
    }
    EXPECT_THAT(r.out, HasSubstr("PYMSG{\"req_id\": \"n\", \"_done\": true, \"exit_code\": 1}\n"));
    EXPECT_THAT(r.out, HasSubstr("PYMSG{\"success\": false, \"error\": \"nested_result.svg: " + c.refusal +
                                 "\", \"req_id\": \"n\"}\n"));
    EXPECT_FALSE(fs::exists(run / "nested.pdf"));
  }
}

// Numbers that reach a sheet or a geometry step have documented ranges; a
// value outside one, 1e308 or nan, fails the request before anything runs.
TEST(HostileRequests, NumbersOutsideTheirRangesFailTheRequest) {
  // The jobs and the nesting result are valid, so the changed number is the one reason for a
  // request to fail.
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc065";
  ASSERT_TRUE(make_nest_jobs(hot, {{job}}));
  write_nesting_run(hot, "run", nested_result_svg({{job, flattened_points(hot, job), "translate(5,5)"}}, 40, 30));
  const Json sheet = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", "run"}, {"ratio", 0.1}};
  // Takes the arguments by value and returns the changed copy, which lets the same helper alter a
  // whole request or a single offset entry.
  auto with = [](Json args, const char* key, const Json& value) {
    args[key] = value;
    return args;
  };
  // One valid placement entry; the offsets cases spoil one of its fields and wrap it in a list.
  const Json offset = {{"polygon_id", job}, {"rotate", 0}, {"x", 0}, {"y", 0}};
  struct Case {
    Json args;
    const char* error;
  };
  // Lengths, widths and radii start at 0, so -1 is refused for mark_radius2, while margins may be
  // negative down to -1000 and need -1e308 to fail. 1e308 still fits a double and parses as JSON,
  // so the range check has to catch it, not the parser. The last two cases show the same rule for
  // requests that build no sheet.
  const Case cases[] = {
      {with(sheet, "mark_radius", 1e308), "[creating_nest_pdf] 오류: mark_radius must be between 0.0 and 1000.0, not 1e+308"},
      {with(sheet, "mark_radius2", -1), "[creating_nest_pdf] 오류: mark_radius2 must be between 0.0 and 1000.0, not -1.0"},
      {with(sheet, "mark_margin", "nan"), "[creating_nest_pdf] 오류: mark_margin must be between -1000.0 and 1000.0, not nan"},
      {with(sheet, "mark_l_length", 1e308), "[creating_nest_pdf] 오류: mark_l_length must be between 0.0 and 1000.0, not 1e+308"},
      {with(sheet, "mark_l_line_width", "inf"), "[creating_nest_pdf] 오류: mark_l_line_width must be between 0.0 and 1000.0, not inf"},
      {with(sheet, "mark_l_margin", -1e308), "[creating_nest_pdf] 오류: mark_l_margin must be between -1000.0 and 1000.0, not -1e+308"},
      {with(sheet, "offsets", Json::array({with(offset, "x", 1e308)})), "offsets x must be between -14400.0 and 14400.0, not 1e+308"},
      {with(sheet, "offsets", Json::array({with(offset, "rotate", "nan")})), "offsets rotate must be between -360.0 and 360.0, not nan"},
      {{{"type", "simplify_path"}, {"hotfolder", hot.string()}, {"offset_px", 1e308}},
       "[convert:simplify_path] 오류: offset_px must be between -10000.0 and 10000.0, not 1e+308"},
      {{{"type", "svg_to_polygon"}, {"job_id", job}, {"queued_dir", (hot / "queued" / job).string()},
        {"tolerance", 1e308}, {"num_samples", 50}},
       "tolerance must be between 0.0 and 1000000000.0, not 1e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ToolRun r = run_tool({"daemon"}, convert_request("bad", c.args) + kNext);
    const std::vector<std::string> lines = r.out_lines();
    // The two lines checked next are counted from the end; with the ready line that makes at least
    // three.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "PYMSG{\"req_id\": \"bad\", \"_done\": true, \"exit_code\": 1}");
    EXPECT_EQ(lines.back(), kNextClosing);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(hot / "processing/nesting/run/nested.pdf"));
  }
}

// A nest page whose form draws itself once in each of eight units, each unit
// with artwork and a cut line: taken apart again at every draw, the scan
// would run until its work budget is spent (half a minute).
fs::path write_self_drawing_form_pdf(const fs::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  // Each unit fills a blue square as artwork, strokes a black square as the cut line and then
  // draws /F, the form that holds the unit.
  std::string unit = "q 0 0 1 rg 0 0 5 5 re f 0 0 0 RG 0 0 10 10 re S /F Do Q\n";
  std::string content;
  for (int i = 0; i < 8; ++i) content += unit;
  // The form must be an indirect object: its resources lead back to it, and a reference can close
  // such a loop where a directly nested dictionary could not be written out.
  QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, content));
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/F", form);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  // Closes the loop: the form's resources name the form itself as /F. The page uses the same
  // dictionary, so /F means the same object in both places.
  form.getDict().replaceKey("/Resources", resources);
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
  page.replaceKey("/Resources", resources);
  // The page draws one fill and one stroke of its own before it enters the form, with a slightly
  // different rectangle for the cut line.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q 0 0 1 rg 0 0 5 5 re f 0 0 0 RG 1 1 9 9 re S /F Do Q\n"));
  // false appends the page after the existing ones; the document is empty, so it becomes the
  // first.
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  const std::string name = path.string();
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
  return path;
}

// Drawing itself is no reason for refusal here: the request must succeed, with each shape taken
// once.
TEST(HostileRequests, AFormThatDrawsItselfStopsTheNestPageScan) {
  TempDir tmp;
  const fs::path nest = write_self_drawing_form_pdf(tmp.path() / "nest.pdf");
  const fs::path out = tmp.path() / "production.pdf";
  const Json args = {{"type", "sticker_production_pdf"}, {"input", nest.string()}, {"output", out.string()},
                     {"die_name", "Die"}, {"kiss_name", "Kiss"},
                     {"srgb_profile_path", "/usr/share/color/icc/colord/sRGB.icc"}};
  ToolRun r = run_tool({"daemon"}, convert_request("form", args) + kNext);
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_GE(lines.size(), 3u) << r.out << r.err;
  EXPECT_EQ(lines[lines.size() - 2], "PYMSG{\"req_id\": \"form\", \"_done\": true, \"exit_code\": 0}");
  EXPECT_EQ(lines.back(), kNextClosing);
  // Entered once, the form gives eight strokes and the page one, nine in all, which matches 8 Kiss
  // and 1 Die. Going through the form again would add to these counts.
  EXPECT_THAT(r.out, HasSubstr("\"counts\": {\"Image\": 17, \"Kiss\": 8, \"Die\": 1}"));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;
}

// The 22 bytes whose EI was taken only because a comment (which no writer
// keeps) pushed a stray byte out of sight: refused where the sheet reads
// them, not after a sheet was written that the production cannot read.
TEST(HostileRequests, AnInlineImageEndedOnlyByACommentIsRefusedAtTheSheet) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abc066";
  LayeredPage page = closed_cutline_page();
  // The % opens a comment that runs to the line end, and the last of the 22 bytes is 0xff, the
  // stray byte. The newline is added separately so that it stays outside the counted bytes.
  page.content += std::string("BI ID EI// E/ I%\n/ A\n\xff", 22) + "\n";
  make_pdf_job(hot, job, page);
  const fs::path run = write_nesting_run(
      hot, "run", nested_result_svg({{job, flattened_points(hot, job), "translate(2,2)"}}, 24, 14));
  ToolRun r = run_tool({"daemon"}, convert_request("n", {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()},
                                                         {"process_id", "run"}, {"ratio", 0.1}}) + kNext);
  // The whole output is compared, so no other line may appear. Byte 74 lies beyond the 22 appended
  // bytes, so it also counts the content that closed_cutline_page puts before them; changing that
  // fixture shifts the number here and in the stderr check.
  EXPECT_EQ(r.out_lines(),
            std::vector<std::string>(
                {"PYMSG{\"_daemon\": \"ready\"}",
                 "PYMSG{\"success\": false, \"error\": \"content syntax error at byte 74: inline image without EI\", "
                 "\"req_id\": \"n\"}",
                 "PYMSG{\"req_id\": \"n\", \"_done\": true, \"exit_code\": 1}", kNextClosing}));
  EXPECT_THAT(r.err, HasSubstr("content syntax error at byte 74: inline image without EI"));
  EXPECT_FALSE(fs::exists(run / "nested.pdf"));
}

}  // namespace
}  // namespace quorvane::testing
