/*
 * Checks a chosen CMYK output profile, embeds it as the document's output intent, or else removes
 * the PDF/X declarations the document carries. apply_optional_output_intent ties this together:
 * load_cmyk_profile must accept the file before add_output_intent touches the document, and a
 * failure is logged and leads to strip_pdfx_declarations. The returned JSON tells which way was
 * taken.
 */
#include "quorvane_tool/pdf/output_intent.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <memory>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/colour.hpp"

namespace quorvane::pdf {

namespace {

constexpr std::size_t kIccMinSize = 132;  // 128-byte header + tag count

}  // namespace

IccHeader icc_header(std::string_view data) {
  // Length first, so short data are never read at offset 36.
  if (data.size() < kIccMinSize || data.substr(36, 4) != "acsp") {
    throw ValueError("ICC 프로파일이 아님('acsp' 없음)");
  }
  // These are arbitrary bytes from a file, so they are converted to valid UTF-8 for use in
  // messages. The colour space field is padded to four characters, and stripping turns "RGB " into
  // "RGB".
  return IccHeader{latin1_to_utf8(data.substr(12, 4)),
                   std::string(strip(latin1_to_utf8(data.substr(16, 4))))};
}

std::string load_cmyk_profile(std::string_view path, std::string_view sha256) {
  if (path.empty()) throw ValueError("출력 프로파일(CMYK ICC)이 지정되지 않음");
  const std::string shown = normal_path_text(path);
  std::error_code ec;
  // With the error_code overload a failing query counts as no file and ends in the ValueError
  // below instead of a filesystem exception.
  if (!std::filesystem::is_regular_file(std::filesystem::path(std::string(path)), ec)) {
    throw ValueError("출력 프로파일 파일 없음: " + shown);
  }
  std::string data = read_file(std::filesystem::path(std::string(path)));
  std::string digest = sha256_hex(data);
  // A missing digest is refused just like a wrong one, so a path alone never selects a profile.
  // Only the given digest is lowered; the computed one must already be in lower case.
  if (sha256.empty() || ascii_lower(sha256) != digest) {
    throw ValueError("출력 프로파일 sha256 불일치: " + shown + " (선택 " +
                     (sha256.empty() ? std::string("-") : std::string(sha256)) + " / 파일 " +
                     digest + ")");
  }
  // The header is read after the digest matched, so a changed file is reported as a mismatch and
  // not as a bad profile.
  IccHeader header = icc_header(data);
  if (header.device_class != "prtr" || header.colour_space != "CMYK") {
    throw ValueError("출력 프로파일이 CMYK 출력(prtr) 프로파일이 아님: " + shown + " (" +
                     header.device_class + "/" + header.colour_space + ")");
  }
  // Returns the very bytes that were hashed and checked; reading the file again could give
  // different ones.
  return data;
}

OutputCondition output_condition_for(std::optional<std::string_view> description) {
  std::string condition(strip(description.value_or("")));
  for (const auto& [name, id] : REGISTERED_OUTPUT_CONDITIONS) {
    // The match is exact apart from surrounding whitespace, and only a registered name brings a
    // registry with it.
    if (condition == name) return {std::string(id), condition, std::string(ICC_REGISTRY)};
  }
  // An empty description takes the custom identifier as its condition text too, so the condition
  // is not left blank.
  if (condition.empty()) condition = CUSTOM_CONDITION_ID;
  return {std::string(CUSTOM_CONDITION_ID), condition, std::nullopt};
}

Json add_output_intent(QPDF& pdf, std::string_view profile, std::string_view description) {
  OutputCondition cond = output_condition_for(description);

  OutputIntentFields fields;
  fields.identifier = cond.identifier;
  fields.condition = cond.condition;
  fields.info = cond.condition;
  fields.registry = cond.registry;
  set_output_intent(pdf, std::string(profile), fields);

  Json summary = Json::object();
  summary["identifier"] = cond.identifier;
  summary["condition"] = cond.condition;
  // The registry is null in the summary when the condition is a custom one.
  summary["registry"] = cond.registry ? Json(*cond.registry) : Json(nullptr);
  summary["sha256"] = sha256_hex(profile);
  summary["bytes"] = profile.size();
  return summary;
}

std::vector<std::string> strip_pdfx_declarations(QPDF& pdf) {
  std::vector<std::string> removed;
  QPDFObjectHandle root = pdf.getRoot();
  if (root.hasKey("/OutputIntents")) {
    root.removeKey("/OutputIntents");
    removed.emplace_back("OutputIntents");
  }
  // Through the trailer only: QPDF's document-info helpers would create /Info.
  QPDFObjectHandle trailer = pdf.getTrailer();
  if (trailer.hasKey("/Info")) {
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isDictionary()) {
      // getKeys returns a separate set of names, so removing keys from the dictionary does not
      // disturb the loop.
      for (const std::string& key : info.getKeys()) {
        if (key.rfind("/GTS_PDFX", 0) == 0) {
          info.removeKey(key);
          // The key keeps its slash, so /GTS_PDFXVersion is reported as "Info/GTS_PDFXVersion".
          removed.push_back("Info" + key);
        }
      }
    }
  }
  if (root.hasKey("/Metadata")) {
    std::string text;
    try {
      QPDFObjectHandle meta = root.getKey("/Metadata");
      if (meta.isStream()) {
        std::shared_ptr<Buffer> buf = meta.getStreamData(qpdf_dl_generalized);
        text.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
      }
    } catch (const std::exception&) {
      text.clear();  // an unreadable packet counts as empty and stays
    }
    // Both words are ASCII, so searching the raw bytes equals searching the decoded text.
    if (text.find("pdfxid") != std::string::npos || text.find("GTS_PDFX") != std::string::npos) {
      // The whole metadata stream goes, with any unrelated properties in it, since the packet is
      // searched but not edited.
      root.removeKey("/Metadata");
      removed.emplace_back("XMP(pdfxid)");
    }
  }
  return removed;
}

namespace {

// A selection value that may be absent, null or empty: the empty text then.
std::string selection_text(const Json& selection, std::string_view key, std::string_view used_as) {
  Json v = get_arg(selection, key);
  // Absent and falsy values end here before the type test, so only a value that holds something
  // can raise the TypeError.
  if (!is_truthy(v)) return {};
  if (!v.is_string()) {
    throw TypeError("'" + type_name_of(v) + "' object has no attribute '" + std::string(used_as) + "'");
  }
  return v.get<std::string>();
}

}  // namespace

Json apply_optional_output_intent(QPDF& pdf, const Json& profile_arg, const LogFn& log) {
  if (is_truthy(profile_arg)) {
    if (!profile_arg.is_object()) {
      // Raised outside the try block, so a profile argument of the wrong type reaches the caller,
      // while errors from loading the profile are caught and logged.
      throw TypeError("'" + type_name_of(profile_arg) + "' object has no attribute 'get'");
    }
    Json path = get_arg(profile_arg, "path");
    if (is_truthy(path)) {
      try {
        std::string profile = load_cmyk_profile(to_path(path).string(), selection_text(profile_arg, "sha256", "lower"));
        Json summary = add_output_intent(pdf, profile, selection_text(profile_arg, "description", "strip"));
        // Records the path as the caller gave it, not the converted form used for reading.
        summary["path"] = path;
        Json result = Json::object();
        result["output_intent"] = std::move(summary);
        return result;
      } catch (const std::exception& e) {
        if (log) log(std::string("출력 프로파일 사용 불가 → OutputIntent 없이 진행(대체 안 함): ") + e.what());
      }
    }
  }
  // Reached without a profile, without a path, and after a caught failure. Only this result has
  // "pdfx_removed", so the key tells the two outcomes apart along with the null intent.
  Json result = Json::object();
  result["output_intent"] = nullptr;
  result["pdfx_removed"] = strip_pdfx_declarations(pdf);
  return result;
}

}  // namespace quorvane::pdf
