#pragma once
// The CMYK output profile chosen by the user and the PDF/X output intent.
//
// A small library over a document already open in QPDF: it checks an
// output-profile selection {path, sha256, description}, embeds the profile as
// the PDF/X output intent, or strips the PDF/X declarations from a document
// that goes out without one. Everything changes the document in memory only;
// the caller saves it. No profile is ever substituted for the selected one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/text.hpp"

class QPDF;

namespace quorvane::pdf {

// Exact profile description -> registered output-condition identifier.
inline constexpr std::pair<std::string_view, std::string_view> REGISTERED_OUTPUT_CONDITIONS[] = {
    {"Japan Color 2001 Coated", "JC200103"},
    {"Japan Color 2001 Uncoated", "JC200104"},
    {"Coated FOGRA27 (ISO 12647-2:2004)", "FOGRA27"},
    {"Web Coated FOGRA28 (ISO 12647-2:2004)", "FOGRA28"},
    {"Uncoated FOGRA29 (ISO 12647-2:2004)", "FOGRA29"},
    {"Coated FOGRA39 (ISO 12647-2:2004)", "FOGRA39"},
};
// /RegistryName of the registered conditions (the ICC's characterization registry).
inline constexpr std::string_view ICC_REGISTRY = "http://www.color.org";
// Identifier of every condition outside the table.
inline constexpr std::string_view CUSTOM_CONDITION_ID = "Custom";

struct IccHeader {
  std::string device_class;  // bytes 12-15 as Latin-1, unchanged ("prtr", "mntr")
  std::string colour_space;  // bytes 16-19 as Latin-1, blanks trimmed ("CMYK", "RGB")
};

// Reads the header of candidate profile bytes. Throws ValueError
// "ICC 프로파일이 아님('acsp' 없음)" for fewer than 132 bytes or no "acsp" at 36.
IccHeader icc_header(std::string_view data);

// Reads the selected profile and checks it: path given, a regular file, its
// SHA-256 equal to `sha256` lower-cased (nothing trimmed), an ICC header, a
// CMYK output ("prtr") profile. Returns the file's bytes unchanged. Each
// failed check throws ValueError with its own message (the first failing check
// wins); a file that cannot be read throws OSError.
std::string load_cmyk_profile(std::string_view path, std::string_view sha256);

struct OutputCondition {
  std::string identifier;               // "FOGRA39", or "Custom"
  std::string condition;                // trimmed description, or "Custom" when empty
  std::optional<std::string> registry;  // ICC_REGISTRY for a registered condition
};

// The printing condition named by a profile description (nullopt counts as empty).
OutputCondition output_condition_for(std::optional<std::string_view> description);

// Embeds `profile` (checked beforehand with load_cmyk_profile) as the one
// /OutputIntents entry of `pdf`, replacing any others. Returns the summary
// {identifier, condition, registry (null when custom), sha256, bytes}.
Json add_output_intent(QPDF& pdf, std::string_view profile, std::string_view description);

// Removes the catalog's /OutputIntents, the /GTS_PDFX* keys of the trailer's
// /Info and a catalog /Metadata packet that mentions "pdfxid" or "GTS_PDFX".
// Returns what went, in that order: "OutputIntents", "Info/GTS_PDFX…",
// "XMP(pdfxid)". A document without /Info keeps having none.
std::vector<std::string> strip_pdfx_declarations(QPDF& pdf);

using LogFn = std::function<void(const std::string&)>;

// With a selection that has a path: load, check and embed the profile and
// return {"output_intent": summary + path}. Without one, or when the profile
// cannot be used (reported once through `log` when given), strip the PDF/X
// declarations and return {"output_intent": null, "pdfx_removed": [...]}.
// A set `profile_arg` that is no object is a TypeError; stripping errors pass on.
Json apply_optional_output_intent(QPDF& pdf, const Json& profile_arg, const LogFn& log = {});

}  // namespace quorvane::pdf
