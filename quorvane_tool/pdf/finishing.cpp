/*
 * Rewrites the resources of PDF pages in place: device RGB is tied to an ICC sRGB profile, and
 * resource entries that no content names are dropped. Both passes start at a page's own /Resources
 * and follow forms, patterns and soft masks with an explicit stack, remembering indirect objects
 * so that shared or cyclic ones are handled once. Pruning depends on reading the content first:
 * operators are turned into sets of names per category, and an owner whose content does not parse
 * keeps all its entries. The profile colour spaces are shared through a process-wide cache guarded
 * by a mutex, keyed by document and then by path.
 */
#include "quorvane_tool/pdf/finishing.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"

namespace quorvane::pdf {

namespace {

bool has_key(QPDFObjectHandle obj, const std::string& key) {
  QPDFObjectHandle d = dict_of(obj);
  return d.isDictionary() && d.hasKey(key);
}

// Null and other non-dictionaries count as empty, so a caller can fall back to inherited resources
// with one test.
bool non_empty_dictionary(QPDFObjectHandle obj) { return obj.isDictionary() && !obj.getKeys().empty(); }

bool is_form(QPDFObjectHandle x) {
  return x.isStream() && object_text(x.getDict().getKey("/Subtype")) == "/Form";
}

// Profile caches per open document (QPDF's unique id is never reused). A
// daemon finishes one document after another: only the most recent
// documents keep their cache, so closed ones do not pile up.
struct IccCaches {
  std::mutex mutex;
  std::map<unsigned long long, std::map<std::string, QPDFObjectHandle>> by_document;
  static constexpr std::size_t kDocuments = 64;
  // Call with the mutex held, and use the reference no longer than the lock: a later call for
  // another document may erase this map. Losing an entry costs a second copy of the profile in
  // that document, not a wrong result.
  std::map<std::string, QPDFObjectHandle>& of(unsigned long long id) {
    auto it = by_document.find(id);
    if (it != by_document.end()) return it->second;
    if (by_document.size() >= kDocuments) by_document.erase(by_document.begin());  // the oldest id
    return by_document[id];
  }
};

IccCaches& icc_caches() {
  static IccCaches caches;
  return caches;
}

}  // namespace

std::string object_text(QPDFObjectHandle obj) {
  if (obj.isName()) return obj.getName();
  return obj.unparse();
}

// The first call for an indirect object records it and returns false, later ones return true.
// Direct objects have no number to remember, so they are reported as new each time; a cycle in a
// PDF has to pass through an indirect reference, so walks still end.
bool VisitedObjects::seen(QPDFObjectHandle obj) {
  if (!obj.isIndirect()) return false;
  return !seen_.insert(obj.getObjGen()).second;
}

// ---------------------------------------------------------------- profiles

std::string check_srgb_profile(std::string_view path) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing a filesystem error;
  // it ends in the ValueError below like an empty path, which is shown as "-".
  if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(std::string(path)), ec)) {
    throw ValueError("sRGB 프로파일 파일 없음: " + (path.empty() ? std::string("-") : std::string(path)));
  }
  const std::string data = read_file(std::filesystem::path(std::string(path)));
  const IccHeader header = icc_header(data);
  if (header.colour_space != "RGB") {
    throw ValueError("sRGB 프로파일이 RGB 가 아님: " + std::string(path) + " (" + header.device_class + "/" +
                     header.colour_space + ")");
  }
  return std::string(path);
}

// The cache key is the path without n, so one path must go with one component count per document:
// a later call with another n gets the space made first.
QPDFObjectHandle icc_colorspace(QPDF& doc, const std::string& path, int n) {
  IccCaches& caches = icc_caches();
  {
    std::lock_guard<std::mutex> lock(caches.mutex);
    auto& cache = caches.of(doc.getUniqueId());
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
  }
  // The file is read and the stream built outside the lock, so a slow disk does not hold up
  // threads working on other documents.
  const std::string data = read_file(std::filesystem::path(path));
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc, data);
  stream.getDict().replaceKey("/N", integer(n));
  QPDFObjectHandle space = doc.makeIndirectObject(array_of({name("/ICCBased"), stream}));
  std::lock_guard<std::mutex> lock(caches.mutex);
  // The map is looked up again because another document may have evicted it while the lock was
  // free. If the path was cached meanwhile, emplace keeps that entry and returns it, so callers
  // share one space.
  auto& cache = caches.of(doc.getUniqueId());
  return cache.emplace(path, space).first->second;
}

bool is_device_rgb(QPDFObjectHandle cs) { return cs.isName() && cs.getName() == "/DeviceRGB"; }

// Replaces a /DeviceRGB that sits inside another colour space. The array is changed in place, so
// all users of a shared array see it, and a second visit finds no /DeviceRGB and is not counted
// again.
RgbFix fix_rgb_colorspace(QPDFObjectHandle cs, QPDFObjectHandle srgb) {
  if (!cs.isArray() || cs.getArrayNItems() < 2) return RgbFix::kUnchanged;
  const std::string family = object_text(cs.getArrayItem(0));
  int index = 0;
  if (family == "/Separation" || family == "/DeviceN") {
    if (cs.getArrayNItems() < 3) return RgbFix::kMalformed;
    // The alternate space is the third element: in [/Separation /Gold /DeviceRGB f] index 2 is
    // replaced. With two elements, [/Separation /Gold], there is none to look at and the array is
    // reported as malformed.
    index = 2;
  } else if (family == "/Indexed") {
    // The base space follows the family name: [/Indexed /DeviceRGB 255 table] has it at index 1.
    index = 1;
  } else {
    return RgbFix::kUnchanged;
  }
  if (!is_device_rgb(cs.getArrayItem(index))) return RgbFix::kUnchanged;
  cs.setArrayItem(index, srgb);
  return RgbFix::kReplaced;
}

// ---------------------------------------------------------------- default RGB

Json apply_default_rgb(QPDF& doc, QPDFObjectHandle page, const std::string& srgb_path) {
  QPDFObjectHandle srgb = icc_colorspace(doc, srgb_path, 3);
  long long resources = 0;
  long long group_cs = 0;
  long long alternate_or_base = 0;
  Json malformed = Json::array();
  VisitedObjects visited;

  auto fix = [&](QPDFObjectHandle cs, const std::string& where) {
    switch (fix_rgb_colorspace(cs, srgb)) {
      case RgbFix::kReplaced:
        ++alternate_or_base;
        break;
      case RgbFix::kMalformed:
        // The family was matched as a name before kMalformed is returned, so element 0 exists and
        // substr(1) just strips its slash: "/DeviceN" is reported as "DeviceN".
        malformed.push_back(where + ": " + object_text(cs.getArrayItem(0)).substr(1) + " 색공간 배열이 잘못됨 (원소 " +
                            std::to_string(cs.getArrayNItems()) + "개)");
        break;
      case RgbFix::kUnchanged:
        break;
    }
  };
  auto fix_group = [&](QPDFObjectHandle owner) {
    QPDFObjectHandle group = key_of(owner, "/Group");
    if (group.isDictionary() && is_device_rgb(group.getKey("/CS"))) {
      group.replaceKey("/CS", srgb);
      ++group_cs;
    }
  };

  // One pending step of the walk: either a resource dictionary or an XObject. The label in `where`
  // grows with the path, such as "page/Fm0/Im1", and is used in the malformed messages.
  struct Work {
    bool is_resources;
    QPDFObjectHandle obj;
    std::string where;
  };
  std::vector<Work> stack;

  fix_group(page);
  // The page must carry its own /Resources entry; one inherited from the page tree is not looked
  // up here and ends in the KeyError.
  if (!page.hasKey("/Resources")) throw KeyError("/Resources");
  stack.push_back({true, page.getKey("/Resources"), "page"});

  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    if (!w.is_resources) {
      QPDFObjectHandle x = w.obj;
      if (!x.isStream() || visited.seen(x)) continue;
      const std::string subtype = object_text(x.getDict().getKey("/Subtype"));
      if (subtype == "/Form") {
        fix_group(x);
        if (x.getDict().hasKey("/Resources")) stack.push_back({true, x.getDict().getKey("/Resources"), w.where});
      } else if (subtype == "/Image") {
        // An image whose space is plainly /DeviceRGB stays as it is, since fix changes arrays
        // alone; the /DefaultRGB of the resources it is drawn with covers it.
        fix(x.getDict().getKey("/ColorSpace"), w.where + "/ColorSpace");
      }
      continue;
    }
    QPDFObjectHandle res = w.obj;
    // Resources shared by several forms are changed and counted once, under the label they were
    // first reached by.
    if (!res.isDictionary() || visited.seen(res)) continue;
    QPDFObjectHandle cs = res.getKey("/ColorSpace");
    // A missing or unusable /ColorSpace is replaced by an empty dictionary so that /DefaultRGB has
    // a place to go, even where the content uses no named colour space.
    if (!cs.isDictionary()) {
      res.replaceKey("/ColorSpace", QPDFObjectHandle::newDictionary());
      cs = res.getKey("/ColorSpace");
    }
    // An existing /DefaultRGB is kept, whatever it holds, and is skipped by the loop below as
    // well.
    if (!cs.hasKey("/DefaultRGB")) {
      cs.replaceKey("/DefaultRGB", srgb);
      ++resources;
    }
    for (const std::string& key : cs.getKeys()) {
      if (key != "/DefaultRGB") fix(cs.getKey(key), w.where + "/ColorSpace" + key);
    }
    std::vector<Work> found;
    for (auto& [key, x] : entries_of(res, "/XObject")) found.push_back({false, x, w.where + key});
    for (auto& [key, p] : entries_of(res, "/Pattern")) {
      // Tiling patterns are streams with resources of their own, shading patterns are dictionaries
      // with a /Shading; both kinds pass here and the keys present decide what is done.
      if (!p.isStream() && !p.isDictionary()) continue;
      if (has_key(p, "/Resources")) found.push_back({true, key_of(p, "/Resources"), w.where + "/Pattern" + key});
      QPDFObjectHandle sh = key_of(p, "/Shading");
      if (sh.isDictionary() || sh.isStream()) fix(key_of(sh, "/ColorSpace"), w.where + "/Pattern" + key + "/Shading");
    }
    for (auto& [key, sh] : entries_of(res, "/Shading")) {
      if (sh.isDictionary() || sh.isStream()) fix(key_of(sh, "/ColorSpace"), w.where + "/Shading" + key);
    }
    for (auto& [key, font] : entries_of(res, "/Font")) {
      if (font.isDictionary() && font.hasKey("/Resources")) {
        found.push_back({true, font.getKey("/Resources"), w.where + "/Font" + key});
      }
    }
    for (auto& [key, gs] : entries_of(res, "/ExtGState")) {
      if (!gs.isDictionary()) continue;
      // /SMask may also be the name /None, so the mask's group is taken only from a dictionary.
      QPDFObjectHandle smask = gs.getKey("/SMask");
      if (smask.isDictionary() && smask.getKey("/G").isStream()) {
        found.push_back({false, smask.getKey("/G"), w.where + "/ExtGState" + key + "/SMask"});
      }
    }
    // Pushed in reverse so that they are popped in the order found, which keeps the walk depth
    // first and the malformed list in reading order.
    for (auto it = found.rbegin(); it != found.rend(); ++it) stack.push_back(std::move(*it));
  }

  Json out = Json::object();
  out["resources"] = resources;
  out["group_cs"] = group_cs;
  out["alternate_or_base"] = alternate_or_base;
  // The key is left out when nothing was malformed, so its presence alone signals a problem.
  if (!malformed.empty()) out["malformed"] = std::move(malformed);
  return out;
}

// ---------------------------------------------------------------- content use

const std::set<std::string>& ResourceUse::in(std::string_view category) const {
  // names[i] belongs to kPruneCategories[i]; the two arrays must keep the same order and length.
  for (std::size_t i = 0; i < kPruneCategories.size(); ++i) {
    if (kPruneCategories[i] == category) return names[i];
  }
  throw std::logic_error("no resource category " + std::string(category));
}

std::set<std::string>& ResourceUse::in(std::string_view category) {
  // Reuses the const lookup; the cast is allowed because this overload is called on a non-const
  // object.
  return const_cast<std::set<std::string>&>(static_cast<const ResourceUse&>(*this).in(category));
}

namespace {

bool is_device_cs_name(const std::string& t) {
  return t == "/DeviceGray" || t == "/DeviceCMYK" || t == "/DeviceRGB" || t == "/Pattern";
}

}  // namespace

// Collects names without checking that the resources define them, and does not enter the forms it
// meets. Operators with missing operands are passed over.
ResourceUse resource_use(const std::vector<Instruction>& instructions) {
  ResourceUse use;
  for (const Instruction& ins : instructions) {
    const std::string& op = ins.op;
    // QPDF's accessors are not const: work on copies of the handles.
    std::vector<QPDFObjectHandle> ops = ins.operands;
    if (ins.is_inline_image()) {
      QPDFObjectHandle dict = ins.image->dict;
      if (!dict.isDictionary()) throw RuntimeError("inline image without a dictionary");
      // Inline images may write the key short as /CS or in full as /ColorSpace.
      QPDFObjectHandle cs = dict.hasKey("/CS") ? dict.getKey("/CS") : dict.getKey("/ColorSpace");
      if (cs.isName()) {
        const std::string t = cs.getName();
        // The abbreviations for the device spaces and Indexed mean the built-in spaces, not
        // resource entries. Any other name, such as /CS0, must be kept in /ColorSpace.
        if (!is_device_cs_name(t) && t != "/RGB" && t != "/CMYK" && t != "/G" && t != "/I") {
          use.in("/ColorSpace").insert(t);
        }
      }
    } else if (op == "Do") {
      if (!ops.empty()) use.in("/XObject").insert(object_text(ops.front()));
    } else if (op == "cs" || op == "CS") {
      if (!ops.empty() && !is_device_cs_name(object_text(ops.front()))) {
        use.in("/ColorSpace").insert(object_text(ops.front()));
      }
    } else if (op == "scn" || op == "SCN") {
      // A pattern name comes last, after the tint of an uncoloured pattern if there is one: "0.2
      // 0.4 /P1 scn" uses P1, while "0.2 0.4 scn" uses none.
      if (!ops.empty() && ops.back().isName()) use.in("/Pattern").insert(ops.back().getName());
    } else if (op == "gs") {
      if (!ops.empty()) use.in("/ExtGState").insert(object_text(ops.front()));
    } else if (op == "sh") {
      if (!ops.empty()) use.in("/Shading").insert(object_text(ops.front()));
    } else if (op == "Tf") {
      if (!ops.empty()) use.in("/Font").insert(object_text(ops.front()));
    } else if (op == "BDC" || op == "DP") {
      // The second operand is either a name in /Properties, as in "/OC /MC0 BDC", or an inline
      // dictionary, which needs no resource.
      if (ops.size() >= 2 && ops[1].isName()) use.in("/Properties").insert(ops[1].getName());
    }
  }
  return use;
}

std::optional<ResourceUse> used_resource_names(QPDFObjectHandle owner) {
  try {
    return resource_use(content_instructions(owner, ParseErrors::kThrow));
  } catch (const std::exception&) {
    // None means the use is unknown, which differs from an empty use: with an empty one the
    // pruning would remove every name in its categories.
    return std::nullopt;
  }
}

// Lists each page and the forms reachable from it, with the resources their names resolve in. The
// stack takes the last page first, and a form is listed once for the whole document: one shared by
// pages 1 and 3 appears as "page3/Fm0".
std::vector<ContentContext> walk_contexts(QPDF& doc) {
  std::vector<ContentContext> out;
  std::set<QPDFObjGen> visited;
  std::vector<ContentContext> stack;
  int number = 0;
  for (QPDFObjectHandle page : doc.getAllPages()) {
    ++number;
    stack.push_back({page, page.getKey("/Resources"), "page" + std::to_string(number)});
  }
  while (!stack.empty()) {
    ContentContext ctx = std::move(stack.back());
    stack.pop_back();
    out.push_back(ctx);
    if (!ctx.resources.isDictionary()) continue;
    for (auto& [key, x] : entries_of(ctx.resources, "/XObject")) {
      if (!is_form(x) || !visited.insert(x.getObjGen()).second) continue;
      QPDFObjectHandle own = x.getDict().getKey("/Resources");
      // A form without resources of its own, or with an empty dictionary, resolves its names in
      // those of the context that led to it.
      stack.push_back({x, non_empty_dictionary(own) ? own : ctx.resources, ctx.label + "/" + key.substr(1)});
    }
  }
  return out;
}

// ---------------------------------------------------------------- pruning

namespace {

bool is_default_cs_key(const std::string& key) {
  return key == "/DefaultRGB" || key == "/DefaultGray" || key == "/DefaultCMYK";
}

void merge_use(ResourceUse& into, const ResourceUse& from) {
  for (std::size_t i = 0; i < into.names.size(); ++i) into.names[i].insert(from.names[i].begin(), from.names[i].end());
}

// The resource use of owners and of the resource-less forms and glyphs they
// invoke, each stream parsed once per pass.
class UseReader {
 public:
  // The use of `owner`'s own content; none when it does not parse.
  const std::optional<ResourceUse>& own(QPDFObjectHandle owner, bool is_page) {
    if (is_page) {
      page_use_ = used_resource_names(owner);
      return page_use_;
    }
    auto it = cache_.find(owner.getObjGen());
    if (it != cache_.end()) return it->second;
    return cache_.emplace(owner.getObjGen(), used_resource_names(owner)).first->second;
  }

  // `owner`'s own use plus what the forms without /Resources and the Type 3
  // glyphs without /Resources that it invokes use from `resources`.
  std::optional<ResourceUse> with_inherited(QPDFObjectHandle owner, bool is_page, QPDFObjectHandle resources) {
    std::optional<ResourceUse> first = own(owner, is_page);
    if (!first) return std::nullopt;
    ResourceUse total = *first;
    std::set<QPDFObjGen> done;
    // Uses whose names still have to be followed. They are all looked up in the same `resources`,
    // because the streams added below have none of their own.
    std::vector<ResourceUse> pending{*first};
    while (!pending.empty()) {
      ResourceUse use = std::move(pending.back());
      pending.pop_back();
      std::vector<QPDFObjectHandle> streams;
      for (const std::string& n : use.in("/XObject")) {
        QPDFObjectHandle x = key_of(resources.getKey("/XObject"), n);
        // A form with its own /Resources is left out: its names do not refer to this dictionary,
        // and it is pruned as an owner in its own right.
        if (is_form(x) && !x.getDict().hasKey("/Resources")) streams.push_back(x);
      }
      for (const std::string& n : use.in("/Font")) {
        QPDFObjectHandle font = key_of(resources.getKey("/Font"), n);
        if (!font.isDictionary() || object_text(font.getKey("/Subtype")) != "/Type3" || font.hasKey("/Resources")) {
          continue;
        }
        for (auto& [glyph, proc] : entries_of(font, "/CharProcs")) {
          if (proc.isStream()) streams.push_back(proc);
        }
      }
      for (QPDFObjectHandle s : streams) {
        // Stops forms that invoke each other from looping, and glyphs shared between fonts from
        // being merged twice.
        if (!done.insert(s.getObjGen()).second) continue;
        const std::optional<ResourceUse>& inner = own(s, false);
        // One stream that does not parse makes the total unknown, as it might use any name in
        // `resources`.
        if (!inner) return std::nullopt;
        merge_use(total, *inner);
        pending.push_back(*inner);
      }
    }
    return total;
  }

 private:
  std::optional<ResourceUse> page_use_;
  std::map<QPDFObjGen, std::optional<ResourceUse>> cache_;
};

}  // namespace

Json prune_unused_resources(QPDF& /*doc*/, QPDFObjectHandle page) {
  long long forms = 0;
  long long skipped = 0;
  std::map<std::string, long long> removed;
  for (std::string_view c : kPruneCategories) removed[std::string(c)] = 0;

  UseReader reader;
  VisitedObjects visited;
  struct Owner {
    QPDFObjectHandle obj;
    bool is_page;
  };
  std::vector<Owner> stack{{page, true}};
  while (!stack.empty()) {
    Owner owner = stack.back();
    stack.pop_back();
    if (!owner.is_page && visited.seen(owner.obj)) continue;
    QPDFObjectHandle holder = dict_of(owner.obj);
    QPDFObjectHandle res = holder.getKey("/Resources");
    // Forms without /Resources have nothing to prune; what they use was already counted for the
    // owner that invokes them.
    if (!res.isDictionary()) continue;

    std::optional<ResourceUse> use = reader.with_inherited(owner.obj, owner.is_page, res);
    if (!use) {
      ++skipped;
    } else {
      // A new dictionary is built instead of deleting from the old one, which other pages or forms
      // may share while using different names.
      QPDFObjectHandle fresh = QPDFObjectHandle::newDictionary();
      for (const std::string& key : res.getKeys()) {
        QPDFObjectHandle value = res.getKey(key);
        const bool category = std::find(kPruneCategories.begin(), kPruneCategories.end(), key) != kPruneCategories.end();
        if (!category || !value.isDictionary()) {
          fresh.replaceKey(key, value);
          continue;
        }
        const std::set<std::string>& wanted = use->in(key);
        QPDFObjectHandle sub = QPDFObjectHandle::newDictionary();
        for (const std::string& name_key : value.getKeys()) {
          // The default colour spaces are kept although no operator names them: they act on device
          // colours implicitly, and pruning them would undo apply_default_rgb.
          if (wanted.count(name_key) || (key == "/ColorSpace" && is_default_cs_key(name_key))) {
            sub.replaceKey(name_key, value.getKey(name_key));
          } else {
            ++removed[key];
          }
        }
        // A category left empty is dropped. With Fm0 and Fm1 in /XObject and only Fm0 drawn, the
        // new one holds Fm0 and the count for /XObject rises by 1; with neither drawn, /XObject
        // goes and the count rises by 2.
        if (!sub.getKeys().empty()) fresh.replaceKey(key, sub);
      }
      holder.replaceKey("/Resources", fresh);
      // The walk goes on from the pruned dictionary, so forms that were just removed are not
      // visited. After a skip it is the full one, and everything in it is still followed.
      res = fresh;
      ++forms;
    }

    std::vector<Owner> found;
    for (auto& [key, x] : entries_of(res, "/XObject")) {
      if (is_form(x)) found.push_back({x, false});
    }
    for (auto& [key, p] : entries_of(res, "/Pattern")) {
      if (p.isStream() && p.getDict().hasKey("/Resources")) found.push_back({p, false});
    }
    for (auto& [key, gs] : entries_of(res, "/ExtGState")) {
      if (!gs.isDictionary()) continue;
      QPDFObjectHandle smask = gs.getKey("/SMask");
      if (smask.isDictionary() && smask.getKey("/G").isStream()) found.push_back({smask.getKey("/G"), false});
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) stack.push_back(*it);
  }

  Json removed_json = Json::object();
  // Every category is reported, with 0 where nothing was removed, and without its slash.
  for (std::string_view c : kPruneCategories) removed_json[std::string(c.substr(1))] = removed[std::string(c)];
  Json out = Json::object();
  out["forms"] = forms;
  out["removed"] = std::move(removed_json);
  out["skipped_unparsable"] = skipped;
  return out;
}

}  // namespace quorvane::pdf
