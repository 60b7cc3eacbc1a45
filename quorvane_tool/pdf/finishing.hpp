#pragma once
// Document-wide finishing passes of print files: the sRGB profile and its
// ICC-based colour space, the default RGB colour space, which resources a
// content stream uses, the content contexts of a document and the pruning of
// resources that no content uses.
//
// Every walk here keeps its own stack and a visited set of indirect objects
// (object number and generation), so deep or cyclic artwork neither
// overflows the call stack nor loops. Dictionary entries are visited in
// QPDF's key order.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"

namespace quorvane::pdf {

// ---------------------------------------------------------------- profiles

// Checks the sRGB profile at `path`: a regular file ("sRGB 프로파일 파일 없음: "
// + path, or "-" when empty), an ICC header (icc_header's error) whose data
// colour space is "RGB" ("sRGB 프로파일이 RGB 가 아님: " + path + " (class/space)").
// Any device class passes. Returns the path. ValueError; OSError when unreadable.
std::string check_srgb_profile(std::string_view path);

// The ICC-based colour space [/ICCBased <stream /N n>] (an indirect array) of
// the profile file at `path`, made once per document and path text: later
// calls with the same path return the same object (its /N stays the first
// call's). A file that cannot be read throws OSError and caches nothing.
QPDFObjectHandle icc_colorspace(QPDF& doc, const std::string& path, int n);

// True exactly for the name /DeviceRGB.
bool is_device_rgb(QPDFObjectHandle cs);

enum class RgbFix {
  kUnchanged,  // not an array of a family with an alternate or base, or no DeviceRGB there
  kReplaced,   // the alternate (Separation, DeviceN) or base (Indexed) was DeviceRGB, now `srgb`
  kMalformed,  // a Separation or DeviceN array too short to hold its alternate space
};

// Replaces DeviceRGB as the alternate space of a Separation or DeviceN array,
// or as the base of an Indexed array, by `srgb`, in place. One level only.
RgbFix fix_rgb_colorspace(QPDFObjectHandle cs, QPDFObjectHandle srgb);

// The default RGB pass over one page: /DefaultRGB = the sRGB colour space in
// every resource dictionary reachable from the page's own /Resources that
// has none, and DeviceRGB replaced in transparency groups, alternates and
// bases. Returns {"resources", "group_cs", "alternate_or_base"}, plus
// "malformed" (texts naming the resource) when a Separation or DeviceN array
// was too short to examine; such a resource is left as it is. A page
// without its own /Resources is a KeyError.
Json apply_default_rgb(QPDF& doc, QPDFObjectHandle page, const std::string& srgb_path);

// ---------------------------------------------------------------- content use

// The seven tracked categories, in order.
inline constexpr std::array<std::string_view, 7> kPruneCategories = {
    "/XObject", "/ColorSpace", "/ExtGState", "/Pattern", "/Shading", "/Font", "/Properties"};

// Names a content invokes, per category (kPruneCategories order).
struct ResourceUse {
  std::array<std::set<std::string>, 7> names;
  const std::set<std::string>& in(std::string_view category) const;
  std::set<std::string>& in(std::string_view category);
};

// The resource names the instructions invoke (Do, cs/CS, scn/SCN with a name,
// gs, sh, Tf, BDC/DP with a property name, inline-image colour spaces).
// Throws when an inline image's dictionary cannot be read.
ResourceUse resource_use(const std::vector<Instruction>& instructions);

// The resource use of `owner`'s own content (a stream, or a page as its whole
// content); none when the content does not parse.
std::optional<ResourceUse> used_resource_names(QPDFObjectHandle owner);

// A page or form whose names resolve against `resources` (possibly null);
// `label` is "page1", "page1/Fm0", ...
struct ContentContext {
  QPDFObjectHandle owner;
  QPDFObjectHandle resources;
  std::string label;
};

// Every page (last page first) and every form XObject reachable through
// /XObject resources, each form once, depth first; a form without its own
// non-empty /Resources resolves against the resources of the context that
// listed it.
std::vector<ContentContext> walk_contexts(QPDF& doc);

// ---------------------------------------------------------------- pruning

// Removes from the resources of `page` and of every form, tiling pattern and
// soft-mask group below it the category entries its own content does not
// name (/DefaultRGB, /DefaultGray, /DefaultCMYK stay). Each pruned owner gets
// a new direct resource dictionary; a shared one is never edited. Names that
// a form or Type 3 glyph without /Resources of its own uses count as used by
// the owner that invokes it. An owner whose content does not parse keeps its
// resources and is counted. Returns {"forms", "removed" {category: n},
// "skipped_unparsable"}.
Json prune_unused_resources(QPDF& doc, QPDFObjectHandle page);

// ---------------------------------------------------------------- helpers

// The text of a name, or QPDF's unparsed text of any other object.
std::string object_text(QPDFObjectHandle obj);

// The visited set of indirect objects used by the walks.
class VisitedObjects {
 public:
  // False for a direct object (never remembered); otherwise whether it was
  // seen before, remembering it.
  bool seen(QPDFObjectHandle obj);

 private:
  std::set<QPDFObjGen> seen_;
};

}  // namespace quorvane::pdf
