// Job ticket, order sidecar and PDF layer listing.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "tests/mods/watch_hotfolder/ocg_pdf.hpp"
#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/scoped_env.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

// Checks the parts of a job ticket: the quantity and origin from the order sidecar beside a source
// file, the layers listed from a PDF, and the JSON that build_ticket() assembles from them.
// read_sidecar() fills a Sidecar, and TicketInput only points to it, so it must live until the
// ticket is built. Unusable input leads to defaults rather than exceptions: quantity 1, origin
// "local", no layers. The tenant comes from the environment, which the ticket tests set or clear
// for themselves.
TEST(Qty, TakesOnlyPositiveWholeDecimalNumbers) {
  struct Case {
    const char* sidecar;
    std::int64_t qty;
  };
  // Text counts only if it consists of the digits 0-9, so "007" gives 7, while a sign, a space or
  // a decimal point gives 1. The number 2.0 is refused too, although its value is whole. The
  // largest 64-bit signed value is still taken; one more falls back to 1 instead of wrapping or
  // being cut to the limit.
  std::vector<Case> cases = {
      {R"({"qty": 3})", 3},          {R"({"qty": "12"})", 12},   {R"({"qty": "007"})", 7},
      {R"({"qty": 0})", 1},          {R"({"qty": "0"})", 1},     {R"({"qty": -2})", 1},
      {R"({"qty": "-2"})", 1},       {R"({"qty": 2.5})", 1},     {R"({"qty": 2.0})", 1},
      {R"({"qty": "2.5"})", 1},      {R"({"qty": " 4"})", 1},    {R"({"qty": true})", 1},
      {R"({"qty": null})", 1},       {R"({"other": 5})", 1},     {R"({})", 1},
      {R"({"qty": "9223372036854775807"})", 9223372036854775807},
      {R"({"qty": "9223372036854775808"})", 1},
      {R"({"qty": "99999999999999999999999999"})", 1},
      {R"({"qty": 18446744073709551615})", 1},
      {R"({"qty": "٣"})", 1},  // a digit, but not 0-9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sidecar);
    EXPECT_EQ(derive_qty(Json::parse(c.sidecar)), c.qty);
  }
  // No sidecar at all gives the same default as a sidecar without a usable quantity.
  EXPECT_EQ(derive_qty(std::nullopt), 1);
}

TEST(Sidecar, UsableUnusableAndUnreadable) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no sidecar
    std::string origin;
    // Whether order is filled, which takes a JSON object.
    bool usable;
    // Whether a message is reported. An array or a plain string is valid JSON, so it is unusable
    // without being an error; text that does not parse is both.
    bool error;
  };
  // An object without an origin gets "web", while a missing or unusable sidecar gets "local".
  // Values that are not text are turned into text: 7 becomes "7" and true becomes "True".
  std::vector<Case> cases = {
      {"none", std::nullopt, "local", false, false},
      {"object", R"({"origin": "shop", "qty": "3", "customer": "김철수"})", "shop", true, false},
      {"empty object", "{}", "web", true, false},
      {"origin empty text", R"({"origin": ""})", "web", true, false},
      {"origin number", R"({"origin": 7})", "7", true, false},
      {"origin true", R"({"origin": true})", "True", true, false},
      {"array", "[1, 2]", "local", false, false},
      {"text", R"("order")", "local", false, false},
      {"invalid", "{nope", "local", false, true},
      {"byte-order mark", "\xEF\xBB\xBF{}", "local", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The PDF itself is never created: read_sidecar() only derives the sidecar's name from this
    // path.
    fs::path src = dir.path() / "in/order.pdf";
    fs::path side = dir.path() / "in/order.pdf.quorvane.json";
    std::error_code ec;
    // Removes what the previous case left; the error code keeps a failed removal from throwing.
    fs::remove(side, ec);
    if (c.content) dir.write("in/order.pdf.quorvane.json", *c.content);
    // Fresh in each round, so a message from an earlier case cannot be taken for this one.
    std::string error;
    Sidecar sc = read_sidecar(src, error);
    // The path is filled in even when no sidecar exists.
    EXPECT_EQ(sc.path, side);
    EXPECT_EQ(sc.origin, c.origin);
    EXPECT_EQ(sc.order.has_value(), c.usable);
    EXPECT_EQ(!error.empty(), c.error) << error;
    if (c.usable) {
      EXPECT_EQ(sc.raw, *c.content);
    }
  }
  // Keys keep the sidecar's order.
  dir.write("in/order.pdf.quorvane.json", R"({"z": 1, "a": 2, "m": 3})");
  std::string error;
  Sidecar sc = read_sidecar(dir.path() / "in/order.pdf", error);
  // Sorted keys would come out as a, m, z.
  EXPECT_EQ(to_json(*sc.order), R"({"z": 1, "a": 2, "m": 3})");
}

TEST(Sidecar, LinkOrFifoInItsPlaceIsNeverRead) {
  TempDir dir;
  // If the link were followed, the origin below would be "secret" instead of "local".
  fs::path secret = dir.write("secret.json", R"({"origin": "secret"})");
  fs::path side = dir.path() / "in/a.pdf.quorvane.json";
  fs::create_directories(side.parent_path());
  ASSERT_EQ(::symlink(secret.c_str(), side.c_str()), 0);
  std::string error;
  Sidecar sc = read_sidecar(dir.path() / "in/a.pdf", error);
  EXPECT_FALSE(sc.order);
  EXPECT_EQ(sc.origin, "local");
  // Removes the link and not its target, and frees the name, since mkfifo() fails on an existing
  // one.
  fs::remove(side);
  ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
  sc = read_sidecar(dir.path() / "in/a.pdf", error);  // must not block
  EXPECT_FALSE(sc.order);
}

TEST(Ticket, HasItsEighteenKeysInOrder) {
  TempDir dir;
  std::string error;
  dir.write("in/a.pdf.quorvane.json", R"({"origin": "shop", "qty": "3", "customer": "김철수"})");
  Sidecar sc = read_sidecar(dir.path() / "in/a.pdf", error);
  // Held in an optional so that reset() can end the setting right after the ticket is built,
  // before the checks.
  std::optional<testing::ScopedEnv> tenant(std::in_place, "QUORVANE_TENANT", "acme");
  TicketInput in;
  in.job_id = "0123456789abcdef0123456789abcdef";
  in.job_dir = "/hot/queued/0123456789abcdef0123456789abcdef";
  in.original_name = "Drawing.PDF";
  in.original_file = "original.pdf";
  in.checksum = std::string(64, 'a');
  in.pdf_layers = Json::parse(R"([{"name": "칼선", "index": 0}])");
  in.reason = "reconcile";
  in.sidecar = &sc;
  Json t = build_ticket(in);
  tenant.reset();
  ASSERT_TRUE(t["history"][0]["ts"].is_string());
  // The time differs from run to run, so it is checked to be a string and then replaced by a fixed
  // text for the comparison.
  t["history"][0]["ts"] = "TS";
  // The order is copied unchanged, with qty still the text "3", while the ticket's own qty is the
  // number 3. The reason "reconcile" becomes the end of the history note.
  EXPECT_EQ(to_json(t, JsonStyle{.ensure_ascii = false, .indent = 2}),
            R"({
  "job_id": "0123456789abcdef0123456789abcdef",
  "tenant": "acme",
  "original_name": "Drawing.PDF",
  "checksum": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "state": "queued",
  "priority": 5,
  "qty": 3,
  "device_preset": null,
  "sheet": null,
  "options": {
    "layer": null,
    "ratio": null,
    "white": null,
    "varnish": null,
    "nest_engine": "default",
    "rotation_step": 90
  },
  "paths": {
    "root": "/hot/queued/0123456789abcdef0123456789abcdef",
    "original": "original.pdf",
    "source_image": null,
    "derived": "derived/"
  },
  "source_type": "pdf",
  "origin": "shop",
  "order": {
    "origin": "shop",
    "qty": "3",
    "customer": "김철수"
  },
  "pdf_layers": [
    {
      "name": "칼선",
      "index": 0
    }
  ],
  "verify": {
    "status": null,
    "issues": []
  },
  "history": [
    {
      "ts": "TS",
      "event": "enqueued",
      "note": "moved_to_queued_from_reconcile"
    }
  ],
  "qw_urls": {
    "original_pdf": null,
    "ticket_json": null,
    "callback": null
  }
})");
}

TEST(Ticket, ImageJobWithoutSidecar) {
  TicketInput in;
  in.job_id = "j";
  in.job_dir = "/hot/queued/j";
  in.original_name = "Photo.JPEG";
  in.original_file = "original.jpeg";
  in.is_image = true;
  // Layers are supplied on purpose: an image job must drop them and show an empty array.
  in.pdf_layers = Json::parse(R"([{"name": "x", "index": 0}])");
  in.reason = "watcher";
  // nullopt clears the variable for this test, so a value set on the host cannot hide the default
  // tenant.
  testing::ScopedEnv tenant("QUORVANE_TENANT", std::nullopt);
  Json t = build_ticket(in);
  EXPECT_EQ(t["tenant"], "default");
  EXPECT_EQ(t["paths"]["original"], "original.jpeg");
  EXPECT_EQ(t["paths"]["source_image"], "original.jpeg");
  EXPECT_EQ(t["source_type"], "image");
  EXPECT_EQ(t["pdf_layers"], Json::array());
  // in.sidecar was left unset, which gives the local origin, a null order and quantity 1.
  EXPECT_EQ(t["origin"], "local");
  EXPECT_TRUE(t["order"].is_null());
  EXPECT_EQ(t["qty"], 1);
  EXPECT_EQ(t["history"][0]["note"], "moved_to_queued_from_watcher");
}

TEST(PdfLayers, ListsNamedGroupsWithTheirPositions) {
  TempDir dir;
  using G = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    fs::path path;
    const char* expected;
  };
  // Written by hand because write_ocg_pdf() puts /OCProperties into every file, even when it
  // leaves out /OCGs.
  QPDF plain;
  plain.emptyPDF();
  fs::path no_props = dir.path() / "plain.pdf";
  {
    QPDFWriter w(plain, no_props.c_str());
    w.write();
  }
  // The index is the position in /OCGs, counting groups that are not listed: "Cut" after two
  // groups without a usable name keeps index 2. Equal names are both kept. One element that is no
  // dictionary empties the whole list, even though "Cut" stands before it.
  std::vector<Case> cases = {
      {"no /OCProperties", no_props, "[]"},
      {"no /OCGs", write_ocg_pdf(dir.path() / "a.pdf", {}, false), "[]"},
      {"two groups", write_ocg_pdf(dir.path() / "b.pdf", G{"칼선", "Print"}),
       R"([{"name": "칼선", "index": 0}, {"name": "Print", "index": 1}])"},
      {"unnamed first", write_ocg_pdf(dir.path() / "c.pdf", G{std::nullopt, "", "Cut"}),
       R"([{"name": "Cut", "index": 2}])"},
      {"same names", write_ocg_pdf(dir.path() / "d.pdf", G{"L", "L"}),
       R"([{"name": "L", "index": 0}, {"name": "L", "index": 1}])"},
      {"element not a dictionary", write_ocg_pdf(dir.path() / "e.pdf", G{"Cut", "!"}), "[]"},
      {"not a pdf", dir.write("f.pdf", "hello"), "[]"},
      {"missing", dir.path() / "missing.pdf", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file that is no PDF and a missing one must also give an empty list, not an exception.
    EXPECT_EQ(to_json(extract_pdf_ocg_layers(c.path), JsonStyle{.ensure_ascii = false}),
              c.expected);
  }
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
