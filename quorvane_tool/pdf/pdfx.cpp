/*
 * Writes the PDF/X-4 identification into an open QPDF document, checks a document for it, and
 * looks for separations by colourant name. make_pdfx4 sets the trim box, output intent, Info
 * dictionary and XMP packet from one moment in time, so that the dates agree, and the text helpers
 * before it supply their values. check_pdfx4 reads the same places back, then goes through the
 * content, and collects its findings as Korean messages; an empty list means none of its tests
 * found anything. Structures it cannot interpret, such as a box that is no array, throw instead.
 * find_named_separations works independently of both and follows resources from the pages
 * downwards.
 */
#include "quorvane_tool/pdf/pdfx.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/unicode_case.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"
#include "quorvane_tool/platform/random_id.hpp"

namespace quorvane::pdf {

namespace {

std::string two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string four(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

// 64 << 20 is 67,108,864 bytes (64 MiB), the limit passed along when check_pdfx4 reads the
// metadata stream.
constexpr std::size_t kMaxMetadataBytes = std::size_t{64} << 20;

}  // namespace

// ---------------------------------------------------------------- dates and text

DateTime local_now() {
  // struct tm counts years from 1900 and months from 0, hence the two additions. tm_gmtoff is the
  // offset in seconds east of UTC, with daylight saving included, so the dates built from this
  // carry the zone that was in force at that moment.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTime dt;
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  dt.second = tm.tm_sec;
  dt.utc_offset_seconds = tm.tm_gmtoff;
  return dt;
}

// Formats a PDF date string. An offset of 32400 s is 540 minutes and gives +09'00'; -12600 s is
// -210 minutes and gives -03'30'. The sign is taken off before the division, because / and % on a
// negative count would put a minus into both fields. An unset offset is written as +00'00'.
std::string pdf_date(const DateTime& dt) {
  long minutes = 0;
  if (dt.utc_offset_seconds) {
    minutes = static_cast<long>(std::floor(static_cast<double>(*dt.utc_offset_seconds) / 60.0));
  }
  const char sign = minutes >= 0 ? '+' : '-';
  const long abs_min = minutes >= 0 ? minutes : -minutes;
  return "D:" + four(dt.year) + two(dt.month) + two(dt.day) + two(dt.hour) + two(dt.minute) + two(dt.second) +
         sign + two(static_cast<int>(abs_min / 60)) + "'" + two(static_cast<int>(abs_min % 60)) + "'";
}

// Formats the ISO 8601 form that XMP uses, for example 2024-05-01T09:30:00+09:00. Unlike pdf_date
// it leaves the zone out entirely when the offset is unset, which marks the time as having no
// known zone.
std::string xmp_date(const DateTime& dt) {
  std::string out = four(dt.year) + "-" + two(dt.month) + "-" + two(dt.day) + "T" + two(dt.hour) + ":" +
                    two(dt.minute) + ":" + two(dt.second);
  if (dt.utc_offset_seconds) {
    const long off = *dt.utc_offset_seconds;
    const long abs_min = (off >= 0 ? off : -off) / 60;
    out += (off >= 0 ? '+' : '-') + two(static_cast<int>(abs_min / 60)) + ":" + two(static_cast<int>(abs_min % 60));
  }
  return out;
}


std::string producer_text() { return "Quorvane Bridge (QPDF " + QPDF::QPDFVersion() + ")"; }

std::string new_document_id() {
  // Needs 32 hex digits without dashes; the cuts at 8, 12, 16 and 20 give the usual 8-4-4-4-12
  // grouping of a UUID.
  const std::string h = platform::random_uuid_hex();
  return "uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

std::string pdfx4_xmp_packet(std::string_view title, const std::string& date, const std::string& id,
                             const std::string& producer) {
  return xmp_packet(title, date, id, producer, true);
}

std::string xmp_packet(std::string_view title, const std::string& date, const std::string& id,
                       const std::string& producer, bool pdfx) {
  // Title and producer are escaped as XML text, while date and id go in as they are, so callers
  // must pass values free of markup, such as those of xmp_date and new_document_id. The three
  // bytes in the begin attribute are U+FEFF in UTF-8, by which a packet scanner recognises the
  // encoding. The rdf:Description start tag is closed by whichever namespace line comes last: the
  // pdfxid line for PDF/X, the xmpMM line otherwise.
  std::vector<std::string> lines = {
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">",
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">",
      "  <rdf:Description rdf:about=\"\"",
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
      "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
      pdfx ? "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"" : "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">",
      "    xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">",
      "   <dc:format>application/pdf</dc:format>",
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml::escaped_text(title) + "</rdf:li></rdf:Alt></dc:title>",
      "   <xmp:CreateDate>" + date + "</xmp:CreateDate>",
      "   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>",
      "   <xmp:MetadataDate>" + date + "</xmp:MetadataDate>",
      "   <xmp:CreatorTool>Quorvane Bridge</xmp:CreatorTool>",
      "   <pdf:Producer>" + xml::escaped_text(producer) + "</pdf:Producer>",
      "   <pdf:Trapped>False</pdf:Trapped>",
      "   <xmpMM:DocumentID>" + id + "</xmpMM:DocumentID>",
      "   <xmpMM:InstanceID>" + id + "</xmpMM:InstanceID>",
      "   <xmpMM:VersionID>1</xmpMM:VersionID>",
      "   <xmpMM:RenditionClass>default</xmpMM:RenditionClass>",
      "   <pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>",
      "  </rdf:Description>",
      " </rdf:RDF>",
      "</x:xmpmeta>",
      "<?xpacket end=\"w\"?>",
  };
  // Takes out the pdfxid namespace declaration and the version element together. The xmpMM line
  // chosen above already ends in '>' in this case, so the start tag remains closed; changing one
  // of the two places without the other breaks the XML.
  if (!pdfx) {
    std::erase_if(lines, [](const std::string& l) { return l.find("pdfxid") != std::string::npos; });
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// ---------------------------------------------------------------- identification

Json make_pdfx4(QPDF& doc, QPDFObjectHandle page, const std::string& title, std::string_view profile,
                std::string_view description, std::optional<DateTime> now) {
  // The clock is read once, so /CreationDate, /ModDate and the three XMP dates all name the same
  // second. Passing `now` makes the dates reproducible; the document id is still random for each
  // call.
  const DateTime when = now ? *now : local_now();
  // An existing /TrimBox is kept as it is. Otherwise the media box becomes the trim box, looked up
  // on the page dictionary itself without inheritance, so a page that only inherits its /MediaBox
  // throws KeyError. The array is filled completely before it is attached, and a bad entry
  // therefore leaves the page without a half-built box.
  if (!page.hasKey("/TrimBox")) {
    if (!page.hasKey("/MediaBox")) throw KeyError("/MediaBox");
    QPDFObjectHandle media = page.getKey("/MediaBox");
    if (!media.isArray()) throw TypeError("/MediaBox is not an array");
    QPDFObjectHandle trim = QPDFObjectHandle::newArray();
    for (int i = 0; i < media.getArrayNItems(); ++i) trim.appendItem(real_kept(number_value(media.getArrayItem(i))));
    page.replaceKey("/TrimBox", trim);
  }
  // Comes after the box step, so a page whose media box is unusable throws before the document's
  // output intents are replaced.
  Json summary = add_output_intent(doc, profile, description);

  const std::string date = pdf_date(when);
  QPDFObjectHandle trailer = doc.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // A missing or unusable /Info is replaced by a new indirect dictionary, since the PDF format
  // requires the trailer to refer to it indirectly.
  if (!info.isDictionary()) {
    info = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  // Old entries go first, because a leftover such as /Author would have no counterpart in the XMP
  // packet written below. getKeys returns a set of its own, so removing entries does not disturb
  // the loop.
  for (const std::string& key : info.getKeys()) info.removeKey(key);
  const std::string producer = producer_text();
  info.replaceKey("/Title", text(title));
  info.replaceKey("/Creator", text("Quorvane Bridge"));
  info.replaceKey("/Producer", text(producer));
  info.replaceKey("/CreationDate", text(date));
  info.replaceKey("/ModDate", text(date));
  info.replaceKey("/Trapped", name("/False"));
  info.replaceKey("/GTS_PDFXVersion", text("PDF/X-4"));

  // Title, producer and moment are the ones just written to /Info, which keeps the two
  // descriptions of the document in step. The packet replaces any earlier /Metadata of the
  // catalog.
  const std::string packet = pdfx4_xmp_packet(title, xmp_date(when), new_document_id(), producer);
  QPDFObjectHandle meta = QPDFObjectHandle::newStream(&doc, packet);
  meta.getDict().replaceKey("/Type", name("/Metadata"));
  meta.getDict().replaceKey("/Subtype", name("/XML"));
  doc.getRoot().replaceKey("/Metadata", meta);
  return summary;
}

// ---------------------------------------------------------------- checker

std::optional<std::vector<double>> own_page_box(QPDFObjectHandle page, const std::string& key) {
  // Looks at the page dictionary alone, unlike page_box, which follows the page tree. Rounding to
  // four decimals lets boxes that differ only by number noise compare as equal: 595.27559 and
  // 595.27561 both become 595.2756. The number of entries is not checked here; check_pdfx4 does
  // that before it indexes them.
  if (!page.hasKey(key)) return std::nullopt;
  QPDFObjectHandle box = page.getKey(key);
  if (!box.isArray()) throw TypeError("'" + std::string(box.getTypeName()) + "' object is not iterable");
  std::vector<double> out;
  for (int i = 0; i < box.getArrayNItems(); ++i) out.push_back(round_half_even(number_value(box.getArrayItem(i)), 4));
  return out;
}

namespace {

// Splits the version at its dots and compares whole numbers, not text or decimals: 1.4 becomes {1,
// 4} and is below {1, 6}, while 1.10 becomes {1, 10} and is not. A lone "1" counts as below, since
// a shorter equal prefix sorts first.
bool version_below_1_6(const std::string& version) {
  std::vector<long> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    std::string piece = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::optional<double> v = parse_decimal(std::string(strip(piece)));
    // parse_decimal reads more than whole numbers, so fractions and pieces with an exponent are
    // turned away here, and an empty or non-numeric piece throws as well.
    if (!v || *v != std::floor(*v) || piece.find_first_of(".eE") != std::string::npos) {
      throw ValueError("invalid literal for int() with base 10: '" + piece + "'");
    }
    parts.push_back(static_cast<long>(*v));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::vector<long> ref{1, 6};
  return std::lexicographical_compare(parts.begin(), parts.end(), ref.begin(), ref.end());
}

const std::set<std::string> kTextShowing{"Tj", "TJ", "'", "\""};

}  // namespace

// Findings are appended in a fixed order: file level, output intent, XMP, Info, page boxes,
// layers, then content. One finding does not stop the later tests, so a single call reports as
// many as it can.
std::vector<std::string> check_pdfx4(QPDF& doc) {
  std::vector<std::string> found;
  const std::string version = doc.getPDFVersion();
  if (version_below_1_6(version)) found.push_back("PDF 버전 " + version + " < 1.6");
  if (doc.isEncrypted()) found.emplace_back("암호화됨");
  if (!doc.getTrailer().hasKey("/ID")) found.emplace_back("트레일러 /ID 없음");

  QPDFObjectHandle root = doc.getRoot();
  std::vector<QPDFObjectHandle> intents;
  QPDFObjectHandle ois = root.getKey("/OutputIntents");
  if (ois.isArray()) {
    for (int i = 0; i < ois.getArrayNItems(); ++i) {
      QPDFObjectHandle oi = ois.getArrayItem(i);
      QPDFObjectHandle s = key_of(oi, "/S");
      // Intents with another /S are passed over and do not count towards the one that is required.
      if (s.isName() && s.getName() == "/GTS_PDFX") intents.push_back(oi);
    }
  }
  if (intents.size() != 1) {
    found.push_back("GTS_PDFX 출력 인텐트 " + std::to_string(intents.size()) + "개 (1개여야 함)");
  } else {
    QPDFObjectHandle oi = intents.front();
    QPDFObjectHandle prof = oi.getKey("/DestOutputProfile");
    // n stays 0 when the profile is no stream or has no /N, so a missing component count fails the
    // same test as a wrong one. This reads the declared /N, not the header of the embedded
    // profile.
    long long n = 0;
    if (prof.isStream()) {
      QPDFObjectHandle nv = prof.getDict().getKey("/N");
      if (!nv.isNull()) n = static_cast<long long>(number_value(nv));
    }
    if (!prof.isStream() || n != 4) found.emplace_back("출력 인텐트 DestOutputProfile 이 CMYK(N=4) ICC 가 아님");
    QPDFObjectHandle id = oi.getKey("/OutputConditionIdentifier");
    if (id.isNull() || (id.isString() && id.getUTF8Value().empty())) found.emplace_back("OutputConditionIdentifier 없음");
  }

  std::string xmp;
  QPDFObjectHandle meta = root.getKey("/Metadata");
  // Without a metadata stream the text stays empty, and each property in the table below is then
  // reported as missing.
  if (meta.isStream()) xmp = read_stream_data(meta, kMaxMetadataBytes);
  // Left is the text searched for, right the name used in the message. The search is literal and
  // does not parse the XML: the closing '>' means a property is found when it is written as an
  // element with exactly this prefix, not as an attribute. Only the PDF/X version is also tested
  // for its value.
  static const std::pair<const char*, const char*> kXmp[] = {
      {"pdfxid:GTS_PDFXVersion>PDF/X-4<", "pdfxid:GTS_PDFXVersion>PDF/X-4<"},
      {"pdf:Trapped>", "pdf:Trapped"},
      {"xmpMM:DocumentID>", "xmpMM:DocumentID"},
      {"xmpMM:VersionID>", "xmpMM:VersionID"},
      {"xmpMM:RenditionClass>", "xmpMM:RenditionClass"},
      {"xmp:CreateDate>", "xmp:CreateDate"},
      {"xmp:ModifyDate>", "xmp:ModifyDate"},
      {"dc:title>", "dc:title"},
  };
  for (const auto& [search, label] : kXmp) {
    if (xmp.find(search) == std::string::npos) found.push_back(std::string("XMP 에 ") + label + " 없음");
  }

  QPDFObjectHandle info = doc.getTrailer().getKey("/Info");
  QPDFObjectHandle trapped = key_of(info, "/Trapped");
  // /Trapped must be a name; the string (True), the boolean true and the name /Unknown are all
  // reported.
  if (!(trapped.isName() && (trapped.getName() == "/True" || trapped.getName() == "/False"))) {
    found.emplace_back("Info /Trapped 가 True/False 가 아님");
  }

  int number = 0;
  for (QPDFObjectHandle page : doc.getAllPages()) {
    ++number;
    const std::string p = "p" + std::to_string(number);
    std::optional<std::vector<double>> trim = own_page_box(page, "/TrimBox");
    if (!trim) {
      found.push_back(p + " TrimBox 없음");
      // Without a trim box there is nothing to compare, so the page's media box is not read
      // either.
      continue;
    }
    std::optional<std::vector<double>> media = own_page_box(page, "/MediaBox");
    if (!media) throw KeyError("/MediaBox");
    if (trim->size() < 4 || media->size() < 4) throw ValueError("page box with fewer than four numbers");
    const auto& t = *trim;
    const auto& m = *media;
    // Compares the entries by position, lower-left against lower-left and upper-right against
    // upper-right; touching edges are allowed. With a MediaBox [0 0 600 800], a TrimBox [10 10 600
    // 790] passes and [10 10 601 790] is reported.
    if (!(t[0] >= m[0] && t[1] >= m[1] && t[2] <= m[2] && t[3] <= m[3])) found.push_back(p + " TrimBox 가 MediaBox 밖");
  }

  QPDFObjectHandle ocp = root.getKey("/OCProperties");
  if (ocp.isDictionary()) {
    std::vector<QPDFObjectHandle> configs;
    // Gathers the default layer configuration and the alternative ones, because the /Name and /AS
    // tests apply to both kinds alike.
    if (!ocp.getKey("/D").isNull()) configs.push_back(ocp.getKey("/D"));
    QPDFObjectHandle more = ocp.getKey("/Configs");
    if (more.isArray()) {
      for (int i = 0; i < more.getArrayNItems(); ++i) {
        if (!more.getArrayItem(i).isNull()) configs.push_back(more.getArrayItem(i));
      }
    }
    for (QPDFObjectHandle c : configs) {
      if (!c.isDictionary() || !c.hasKey("/Name")) found.emplace_back("OC 구성에 /Name 없음");
      if (c.isDictionary() && c.hasKey("/AS")) found.emplace_back("OC 구성에 /AS 있음");
    }
  }

  long rgb_bad = 0;
  // A set shared by all contexts, so a font used on many pages is listed once and the names come
  // out sorted.
  std::set<std::string> unembedded;
  // Each context is one piece of content with the resources it draws with. RGB use and shown fonts
  // are collected anew for each, since a resource name such as /F1 can mean different fonts in
  // different contexts.
  for (ContentContext& ctx : walk_contexts(doc)) {
    QPDFObjectHandle res = ctx.resources.isDictionary() ? ctx.resources : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle csd = res.getKey("/ColorSpace");
    if (!csd.isDictionary()) csd = QPDFObjectHandle::newDictionary();
    const bool has_default = csd.hasKey("/DefaultRGB");
    bool uses_rgb = false;
    std::optional<std::string> cur_font;
    std::set<std::string> shown;

    // If parsing throws, ops stays empty: the operator findings for this context fall away, but
    // its images, colour spaces, graphics states and group are still tested below.
    std::vector<Instruction> ops;
    try {
      ops = content_instructions(ctx.owner, ParseErrors::kThrow);
    } catch (const std::exception&) {
      // A content nobody can read must not pass as clean.
      found.push_back(ctx.label + ": 콘텐츠를 해석할 수 없음");
    }
    for (Instruction& ins : ops) {
      const std::string& op = ins.op;
      if (ins.is_inline_image()) {
        const std::string d = ins.image->dict.unparse();
        if (d.find("/RGB") != std::string::npos || d.find("/DeviceRGB") != std::string::npos) uses_rgb = true;
      } else if (op == "rg" || op == "RG") {
        uses_rgb = true;
      } else if (op == "cs" || op == "CS") {
        if (!ins.operands.empty() && is_device_rgb(ins.operands.front())) uses_rgb = true;
      } else if (op == "Tf") {
        // Only remembers the selection. The font enters `shown` when a text-showing operator
        // follows, so one that is selected but never used is not demanded to be embedded.
        if (!ins.operands.empty()) cur_font = object_text(ins.operands.front());
      } else if (kTextShowing.count(op)) {
        if (cur_font) shown.insert(*cur_font);
      }
    }
    // Images count as soon as the resources list them, whether or not the content draws them.
    for (auto& [key, x] : entries_of(res, "/XObject")) {
      if (x.isStream() && object_text(x.getDict().getKey("/Subtype")) == "/Image" &&
          is_device_rgb(x.getDict().getKey("/ColorSpace"))) {
        uses_rgb = true;
      }
    }
    // A context counts once however many RGB operators or images it has. A /DefaultRGB in its
    // colour space resources clears it, because that entry redirects DeviceRGB to a defined colour
    // space.
    if (uses_rgb && !has_default) ++rgb_bad;
    QPDFObjectHandle group = key_of(ctx.owner, "/Group");
    if (group.isDictionary() && is_device_rgb(group.getKey("/CS"))) found.push_back(ctx.label + ": 투명 그룹 /CS DeviceRGB");
    for (const std::string& key : csd.getKeys()) {
      QPDFObjectHandle v = csd.getKey(key);
      // A Separation or DeviceN array is [family names alternate tint-transform], so the alternate
      // space is entry 2 and fewer than three entries cannot be judged. Device spaces written as
      // plain names are no arrays and are passed over.
      if (!v.isArray() || v.getArrayNItems() < 1) continue;
      QPDFObjectHandle fam = v.getArrayItem(0);
      if (!fam.isName() || (fam.getName() != "/Separation" && fam.getName() != "/DeviceN")) continue;
      const std::string family = fam.getName().substr(1);
      if (v.getArrayNItems() < 3) {
        found.push_back(ctx.label + ": " + family + " 색공간 배열이 잘못됨 (" + key + ")");
      } else if (is_device_rgb(v.getArrayItem(2))) {
        found.push_back(ctx.label + ": " + family + " 대체 공간 DeviceRGB (" + key + ")");
      }
    }
    for (auto& [key, gs] : entries_of(res, "/ExtGState")) {
      if (!gs.isDictionary()) continue;
      QPDFObjectHandle tr2 = gs.getKey("/TR2");
      // Any /TR is reported, but /TR2 may be present with the value /Default, which restores the
      // device's own transfer function.
      if (gs.hasKey("/TR") || (gs.hasKey("/TR2") && !(tr2.isName() && tr2.getName() == "/Default"))) {
        found.push_back(ctx.label + ": ExtGState 전달 함수(TR/TR2)");
      }
    }
    for (auto& [key, font] : entries_of(res, "/Font")) {
      if (!font.isDictionary() || !shown.count(key)) continue;
      const std::string subtype = object_text(font.getKey("/Subtype"));
      // A Type3 font draws its glyphs with content streams inside the PDF, so it has no font file
      // to look for.
      if (subtype == "/Type3") continue;
      QPDFObjectHandle desc = font.getKey("/FontDescriptor");
      // A composite font has its descriptor on the descendant, not on itself. Starting from null
      // means that a missing or malformed /DescendantFonts is reported as not embedded.
      if (subtype == "/Type0") {
        desc = QPDFObjectHandle::newNull();
        QPDFObjectHandle kids = font.getKey("/DescendantFonts");
        if (kids.isArray() && kids.getArrayNItems() > 0 && kids.getArrayItem(0).isDictionary()) {
          desc = kids.getArrayItem(0).getKey("/FontDescriptor");
        }
      }
      const bool embedded = desc.isDictionary() &&
                            (desc.hasKey("/FontFile") || desc.hasKey("/FontFile2") || desc.hasKey("/FontFile3"));
      if (!embedded) unembedded.insert(font.hasKey("/BaseFont") ? object_text(font.getKey("/BaseFont")) : "None");
    }
  }
  if (rgb_bad > 0) found.push_back("DefaultRGB 없이 DeviceRGB 를 쓰는 콘텐츠 " + std::to_string(rgb_bad) + "곳");
  if (!unembedded.empty()) {
    std::string list = "[";
    bool first = true;
    for (const std::string& n : unembedded) {
      if (!first) list += ", ";
      first = false;
      list += quote_text(n);
    }
    found.push_back("임베드 안 된 글꼴: " + list + "]");
  }
  return found;
}

// ---------------------------------------------------------------- separation audit

std::vector<std::string> find_named_separations(QPDF& doc, const std::vector<std::string>& names) {
  // Wanted names are trimmed and lower-cased, so matching ignores case; blank ones are dropped, so
  // they cannot match an empty colourant. The results keep the document's own spelling, each after
  // the path of resources that led to it.
  std::set<std::string> want;
  for (const std::string& n : names) {
    std::string_view t = strip(n);
    if (!t.empty()) want.insert(unicode_lower(t));
  }
  std::vector<std::string> found;
  VisitedObjects seen;

  // Tests one colour space. Separation and DeviceN end the search; Indexed moves on to its base
  // space and adds "(Indexed)" to the path; other families return without a result.
  auto check_cs = [&](QPDFObjectHandle cs, std::string where) {
    // Indexed over Indexed chains are short in real files; a cyclic one ends here.
    for (int depth = 0; depth < 32; ++depth) {
      if (!cs.isArray() || cs.getArrayNItems() < 2) return;
      const std::string kind = object_text(cs.getArrayItem(0));
      if (kind == "/Separation") {
        // Colourants are names, so the leading slash is cut before comparing: /CutContour is
        // matched as cutcontour and reported as CutContour.
        const std::string colourant = object_text(cs.getArrayItem(1)).substr(cs.getArrayItem(1).isName() ? 1 : 0);
        if (want.count(unicode_lower(colourant))) found.push_back(where + ": Separation " + colourant);
        return;
      }
      if (kind == "/DeviceN") {
        QPDFObjectHandle list = cs.getArrayItem(1);
        if (!list.isArray()) return;
        // Matching colourants of one DeviceN space are gathered into a single finding instead of
        // one for each.
        std::vector<std::string> hits;
        for (int i = 0; i < list.getArrayNItems(); ++i) {
          QPDFObjectHandle item = list.getArrayItem(i);
          std::string t = object_text(item);
          if (item.isName()) t = t.substr(1);
          if (want.count(unicode_lower(t))) hits.push_back(t);
        }
        if (!hits.empty()) {
          std::string text = "[";
          for (std::size_t i = 0; i < hits.size(); ++i) text += (i ? ", " : "") + quote_text(hits[i]);
          found.push_back(where + ": DeviceN " + text + "]");
        }
        return;
      }
      if (kind != "/Indexed") return;
      cs = cs.getArrayItem(1);
      where += "(Indexed)";
    }
  };

  // An explicit stack replaces recursion, so deeply nested forms do not use up the call stack.
  // kVisit looks into an object's resources; kCheck only tests a colour space, queued as a task so
  // that findings keep their reading order.
  struct Task {
    enum Kind { kVisit, kCheck } kind;
    QPDFObjectHandle obj;
    std::string where;
  };
  std::vector<Task> stack;
  std::vector<QPDFObjectHandle> pages = doc.getAllPages();
  // Pushed from last to first, so that p1 is on top and the pages are handled in document order.
  for (std::size_t k = pages.size(); k-- > 0;) stack.push_back({Task::kVisit, pages[k], "p" + std::to_string(k + 1)});

  while (!stack.empty()) {
    Task task = std::move(stack.back());
    stack.pop_back();
    if (task.kind == Task::kCheck) {
      check_cs(task.obj, task.where);
      continue;
    }
    QPDFObjectHandle obj = task.obj;
    const std::string& where = task.where;
    // A form shared by several pages is walked once and reported under the first path that reached
    // it; this also ends cycles of forms that refer to each other. Colour space tasks do not pass
    // through here, so one space listed in two resource dictionaries is reported for both.
    if (seen.seen(obj)) continue;
    if (obj.isStream() && object_text(obj.getDict().getKey("/Subtype")) == "/Image") {
      check_cs(obj.getDict().getKey("/ColorSpace"), where);
      continue;
    }
    if (!obj.isDictionary() && !obj.isStream()) continue;
    QPDFObjectHandle group = key_of(obj, "/Group");
    if (group.isDictionary()) check_cs(group.getKey("/CS"), where + "/Group");
    QPDFObjectHandle res = key_of(obj, "/Resources");
    if (!res.isDictionary()) continue;

    std::vector<Task> sub;
    // A missing category yields an empty list, but one that is not a dictionary throws, so the
    // audit does not return a result with that part left unread. getKeys is sorted, which makes
    // the order of findings repeatable.
    auto category = [&](const std::string& key) {
      std::vector<std::pair<std::string, QPDFObjectHandle>> out;
      QPDFObjectHandle d = res.getKey(key);
      if (d.isNull()) return out;
      if (!d.isDictionary()) throw TypeError("resource category " + key + " is not a dictionary");
      for (const std::string& k : d.getKeys()) out.emplace_back(k, d.getKey(k));
      return out;
    };
    for (auto& [k, v] : category("/ColorSpace")) sub.push_back({Task::kCheck, v, where + "/ColorSpace" + k});
    for (auto& [k, v] : category("/Shading")) {
      if (v.isDictionary() || v.isStream()) sub.push_back({Task::kCheck, key_of(v, "/ColorSpace"), where + "/Shading" + k});
    }
    for (auto& [k, v] : category("/XObject")) {
      if (v.isStream()) sub.push_back({Task::kVisit, v, where + k});
    }
    for (auto& [k, v] : category("/Pattern")) {
      if (!v.isDictionary() && !v.isStream()) continue;
      // Both kinds of pattern are covered: a tiling pattern has resources of its own, reached by
      // the visit, while a shading pattern keeps its colour space under /Shading and needs the
      // extra check.
      sub.push_back({Task::kVisit, v, where + "/Pattern" + k});
      QPDFObjectHandle sh = key_of(v, "/Shading");
      if (sh.isDictionary() || sh.isStream()) {
        sub.push_back({Task::kCheck, key_of(sh, "/ColorSpace"), where + "/Pattern" + k + "/Shading"});
      }
    }
    for (auto& [k, v] : category("/ExtGState")) {
      if (!v.isDictionary()) continue;
      // A soft mask given as the name /None has no group to follow; only a dictionary with a
      // stream in /G is visited.
      QPDFObjectHandle smask = v.getKey("/SMask");
      if (smask.isDictionary() && smask.getKey("/G").isStream()) {
        sub.push_back({Task::kVisit, smask.getKey("/G"), where + "/ExtGState" + k + "/SMask"});
      }
    }
    for (auto& [k, v] : category("/Font")) {
      // Fonts that carry /Resources are those whose glyphs are drawn by content streams, and these
      // can use colour spaces too.
      if (v.isDictionary() && v.hasKey("/Resources")) sub.push_back({Task::kVisit, v, where + "/Font" + k});
    }
    // Pushed in reverse, so the tasks come off the stack in the order they were gathered, and each
    // form is finished with all it contains before its next sibling starts.
    for (auto it = sub.rbegin(); it != sub.rend(); ++it) stack.push_back(std::move(*it));
  }
  return found;
}

}  // namespace quorvane::pdf
