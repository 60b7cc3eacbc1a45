/*
 * Makes the finishing library callable by entry name with JSON arguments. Each entry is a
 * signature and a lambda: the call is bound to the signature first, then small helpers turn the
 * bound values into a document, a page or options for the library function, whose result goes back
 * as JSON. Saving can run in two phases: a deferred save parks its staged set in a map under a
 * token, and a later commit or discard call with that token ends the wait. That map is the state
 * the entries share here, and a mutex guards it.
 */
#include "quorvane_tool/mods/finalize_nest_pdf/registration.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/lent_documents.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/cut_preview.hpp"
#include "quorvane_tool/production/finishing/driver.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

namespace quorvane::finalize_nest_pdf {

// The entries are the finishing library's functions by name.
using namespace production::finishing;

namespace {

// A lent document token, or the path of a PDF file opened for the call.
std::shared_ptr<QPDF> document_arg(const Json& v) {
  // A token is recognised first; other text is taken as a path. The caller must hold the returned
  // pointer for as long as it uses page handles of the document, since a document opened here has
  // no other owner in this code.
  if (pdf::is_document_token(v)) return pdf::borrowed_document(v);
  if (!v.is_string()) throw TypeError("a document token or a PDF path is needed, not '" + type_name_of(v) + "'");
  return pdf::open_document(to_path(v));
}

// Picks a page by zero-based index, null meaning the first. With three pages, 0 to 2 are accepted,
// while -1 and 3 raise ValueError; in an empty document even null does. The sign is tested before
// the cast to an unsigned type, which would turn -1 into a huge number.
QPDFObjectHandle page_arg(QPDF& doc, const Json& v) {
  const std::int64_t index = v.is_null() ? 0 : to_int(v);
  std::vector<QPDFObjectHandle> pages = doc.getAllPages();
  if (index < 0 || index >= static_cast<std::int64_t>(pages.size())) throw ValueError("no page " + std::to_string(index));
  return pages[static_cast<std::size_t>(index)];
}

FinalizeOptions options_arg(const Json& v) { return FinalizeOptions::from_settings(v); }

Json strings(const std::vector<std::string>& v) { return Json(v); }

// Deferred sets staged through the entry, waiting by their run id (the
// report's "commit_token") for commit_finished_set or discard_finished_set:
// callers by name hold a token where C++ callers hold the set itself.
std::mutex waiting_mutex;
// Guarded by waiting_mutex. A set stays here until its token is committed or discarded, or until
// another set is stored under the same token.
std::map<std::string, FinishedSet> waiting_sets;

// Moves the set out and erases its slot under one lock, so of two callers with the same token one
// gets the set and the other a ValueError.
FinishedSet take_waiting(const std::string& token) {
  std::lock_guard<std::mutex> lock(waiting_mutex);
  auto it = waiting_sets.find(token);
  if (it == waiting_sets.end()) throw ValueError("no finished set is waiting under " + quote_text(token));
  FinishedSet set = std::move(it->second);
  waiting_sets.erase(it);
  return set;
}

using Fn = std::function<Json(const Json& bound)>;

// Both parts are captured by value because the entry outlives the registration call that builds
// it.
EntryFn entry(Signature sig, Fn fn) {
  return [sig = std::move(sig), fn = std::move(fn)](const Call& call) { return fn(bind_call(sig, call)); };
}

}  // namespace

void register_finalize_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = kModuleName;
  m.entries["FinalizeOptions.from_settings"] = entry({"from_settings", {"ns"}, 1}, [](const Json& a) {
    return options_arg(a["ns"]).to_json();
  });
  // `title` and `defer_commit` may be left out. Without deferral the library's own report is
  // returned and nothing is left waiting; with it the report also carries the token that the
  // caller must hand back.
  m.entries["save_qv_outputs"] = entry(
      {"save_qv_outputs", {"pdf", "page", "opts", "print_path", "cut_path", "title", "defer_commit"}, 5},
      [](const Json& a) {
        // Held in a local so that the document outlives the page handle taken from it below.
        std::shared_ptr<QPDF> doc = document_arg(a["pdf"]);
        // The default title applies only when the key is absent; a title that is present, even
        // null, goes through text_form.
        const std::string title = a.contains("title") ? text_form(a["title"]) : "Quorvane nesting";
        const bool defer = read_switch(get_arg(a, "defer_commit"), "defer_commit");
        if (!defer) {
          return save_qv_outputs(*doc, page_arg(*doc, a["page"]), options_arg(a["opts"]), to_path(a["print_path"]),
                                 to_path(a["cut_path"]), title);
        }
        StagedOutputs staged = stage_qv_outputs(*doc, page_arg(*doc, a["page"]), options_arg(a["opts"]),
                                                to_path(a["print_path"]), to_path(a["cut_path"]), title);
        // The token is the report's run id. It is read before the report is moved into the return
        // value.
        const std::string token = staged.report.value("run_id", "");
        staged.report["commit_token"] = token;
        // Locked only now: staging does the slow work, and other callers need not wait for it.
        std::lock_guard<std::mutex> lock(waiting_mutex);
        waiting_sets[token] = std::move(staged.set);
        return std::move(staged.report);
      });
  m.entries["commit_finished_set"] = entry({"commit_finished_set", {"token"}, 1}, [](const Json& a) {
    // The lock is already released when commit() runs. The token is spent even if commit() throws,
    // so a second attempt with it gets ValueError.
    take_waiting(text_form(a["token"])).commit();
    return Json();
  });
  m.entries["discard_finished_set"] = entry({"discard_finished_set", {"token"}, 1}, [](const Json& a) {
    std::lock_guard<std::mutex> lock(waiting_mutex);
    // Erasing an unknown token does nothing, so discarding twice, or after a commit, is no error,
    // unlike committing twice.
    waiting_sets.erase(text_form(a["token"]));  // the staged files remove themselves
    return Json();
  });
  // The nested sheet checks its finishing settings with this before it
  // composes anything.
  m.entries["check_settings"] = entry({"check_settings", {"ns"}, 1}, [](const Json& a) {
    const FinalizeOptions o = options_arg(a["ns"]);
    // Its result is not used, so a refusal has to arrive as an exception; otherwise the caller
    // gets the settings back as they were read.
    check_usable_settings(o, true);
    return o.to_json();
  });
  m.entries["remove_finishing_outputs"] = entry({"remove_finishing_outputs", {"out_pdf_path"}, 1}, [](const Json& a) {
    return strings(remove_finishing_outputs(to_path(a["out_pdf_path"])));
  });
  m.entries["_srgb_path"] = entry({"_srgb_path", {"opts"}, 1}, [](const Json& a) {
    return Json(pdf::check_srgb_profile(options_arg(a["opts"]).srgb_profile_path));
  });
  m.entries["load_output_profile"] = entry({"load_output_profile", {"opts"}, 1}, [](const Json& a) {
    const FinalizeOptions o = options_arg(a["opts"]);
    const std::string bytes = pdf::load_cmyk_profile(o.output_profile_path, o.output_profile_sha256);
    Json out = Json::object();
    out["path"] = o.output_profile_path;
    // Computed from the bytes just loaded, not copied from the options, so it identifies the
    // profile really read. The profile itself is not returned, only its size.
    out["sha256"] = sha256_hex(bytes);
    out["bytes"] = bytes.size();
    return out;
  });
  m.entries["prune_unused_resources"] = entry({"prune_unused_resources", {"pdf", "page"}, 2}, [](const Json& a) {
    std::shared_ptr<QPDF> doc = document_arg(a["pdf"]);
    return pdf::prune_unused_resources(*doc, page_arg(*doc, a["page"]));
  });
  m.entries["apply_default_rgb"] = entry({"apply_default_rgb", {"pdf", "page", "srgb_path"}, 3}, [](const Json& a) {
    std::shared_ptr<QPDF> doc = document_arg(a["pdf"]);
    return pdf::apply_default_rgb(*doc, page_arg(*doc, a["page"]), text_form(a["srgb_path"]));
  });
  m.entries["make_pdfx4"] = entry({"make_pdfx4", {"pdf", "page", "title", "profile"}, 4}, [](const Json& a) {
    std::shared_ptr<QPDF> doc = document_arg(a["pdf"]);
    const Json& sel = a["profile"];
    // Checked first because the members are looked up by name below. A missing path, hash or
    // description is passed on as empty text.
    if (!sel.is_object()) throw TypeError("profile must be the output-profile selection {path, sha256, description}");
    const std::string bytes =
        pdf::load_cmyk_profile(text_form(get_arg(sel, "path", Json(""))), text_form(get_arg(sel, "sha256", Json(""))));
    return pdf::make_pdfx4(*doc, page_arg(*doc, a["page"]), text_form(a["title"]), bytes,
                           text_form(get_arg(sel, "description", Json(""))));
  });
  m.entries["check_pdfx4"] = entry({"check_pdfx4", {"pdf"}, 1}, [](const Json& a) {
    return strings(pdf::check_pdfx4(*document_arg(a["pdf"])));
  });
  m.entries["find_named_separations"] = entry({"find_named_separations", {"pdf", "names"}, 2}, [](const Json& a) {
    std::vector<std::string> names;
    for (const Json& n : a["names"]) {
      // Elements that are not text are left out without an error: ["Cut", 5] searches for "Cut"
      // alone.
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
    return strings(pdf::find_named_separations(*document_arg(a["pdf"]), names));
  });
  // Either side may be a token or a path; both temporary documents last until the comparison has
  // returned.
  m.entries["check_same_geometry"] = entry({"check_same_geometry", {"a", "b"}, 2}, [](const Json& a) {
    return strings(check_same_geometry(*document_arg(a["a"]), *document_arg(a["b"])));
  });
  m.entries["check_cut_pdf"] = entry({"check_cut_pdf", {"pdf", "opts"}, 2}, [](const Json& a) {
    auto [issues, summary] = check_cut_pdf(*document_arg(a["pdf"]), options_arg(a["opts"]));
    Json out = Json::object();
    out["issues"] = issues;
    out["summary"] = summary;
    return out;
  });
  m.entries["write_cut_preview_svg"] = entry({"write_cut_preview_svg", {"cut_pdf_path", "svg_path"}, 2}, [](const Json& a) {
    return write_cut_preview_svg(to_path(a["cut_pdf_path"]), to_path(a["svg_path"]));
  });
  m.entries["assign_layer"] = entry({"assign_layer", {"src_name", "opts"}, 2}, [](const Json& a) {
    // A source name that is not text, null included, counts as an empty name instead of raising an
    // error.
    return Json(assign_layer(a["src_name"].is_string() ? a["src_name"].get<std::string>() : "", options_arg(a["opts"])));
  });
  m.entries["mark_centers"] = entry({"mark_centers", {"mark_content"}, 1}, [](const Json& a) {
    Json out = Json::array();
    // Each centre becomes a two-element array: (10, 20) and (30, 40) give [[10, 20], [30, 40]].
    for (auto [x, y] : mark_centers(text_form(a["mark_content"]))) out.push_back(Json::array({x, y}));
    return out;
  });
  registry.add(std::move(m));
}

}  // namespace quorvane::finalize_nest_pdf
