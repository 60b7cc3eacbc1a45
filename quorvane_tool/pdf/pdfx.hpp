#pragma once
// PDF/X-4: the identification of a finished print file (trim box, output
// intent, document information, XMP packet), its structural check, and the
// audit of named spot colours left in a document.
//
// The checker and the audit only read. Findings are short Korean texts, one
// per finding; an empty list means nothing was found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::pdf {

// A calendar date-time, with the UTC offset in seconds when it carries one.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<long> utc_offset_seconds;
};

// The current local time with the system's UTC offset.
DateTime local_now();

// D:YYYYMMDDHHmmSS+HH'mm' (+00'00' without an offset; minutes rounded down).
std::string pdf_date(const DateTime& dt);
// YYYY-MM-DDTHH:MM:SS and +HH:MM when the date-time carries an offset.
std::string xmp_date(const DateTime& dt);

// "Quorvane Bridge (QPDF <version>)": the /Producer text of finished files.
std::string producer_text();

// The 26-line XMP packet declaring PDF/X-4 (no line feed after the last line).
std::string pdfx4_xmp_packet(std::string_view title, const std::string& xmp_date_text,
                             const std::string& document_id, const std::string& producer);

// The same packet; without `pdfx` it lacks the pdfxid namespace and the
// GTS_PDFXVersion element (24 lines), for files that declare no PDF/X.
std::string xmp_packet(std::string_view title, const std::string& xmp_date_text, const std::string& document_id,
                       const std::string& producer, bool pdfx);

// "uuid:" and a new random version-4 UUID.
std::string new_document_id();

// Identifies `doc` as PDF/X-4: /TrimBox = own /MediaBox on `page` unless it
// has one, the output intent (add_output_intent), the document information
// replaced by /Title, /Creator, /Producer, /CreationDate, /ModDate, /Trapped
// /False and /GTS_PDFXVersion, and a new XMP metadata stream. Returns the
// output-intent summary. Sets no header version (the save does).
Json make_pdfx4(QPDF& doc, QPDFObjectHandle page, const std::string& title, std::string_view profile,
                std::string_view description, std::optional<DateTime> now = std::nullopt);

// The structural PDF/X-4 findings of an open document (version, encryption,
// /ID, the one GTS_PDFX intent, XMP entries, /Trapped, trim boxes, optional-
// content configurations, DeviceRGB without /DefaultRGB, transparency groups
// and alternates in DeviceRGB, transfer functions, fonts not embedded, and
// content that cannot be parsed). Only reads.
std::vector<std::string> check_pdfx4(QPDF& doc);

// Every Separation whose colourant, and every DeviceN that lists a colourant,
// equal to one of `names` (trimmed, compared in Unicode lower case) in the
// resource tree of every page: "p1/Fm1/ColorSpace/CS0: Separation CutContour",
// "p1/ColorSpace/CS0: DeviceN ['CutContour', 'Kiss']". Only reads.
std::vector<std::string> find_named_separations(QPDF& doc, const std::vector<std::string>& names);

// A page box from the page's own entry, each number rounded to four
// decimals; none when the entry is absent. TypeError for an entry that is no
// array or holds a non-number.
std::optional<std::vector<double>> own_page_box(QPDFObjectHandle page, const std::string& key);

}  // namespace quorvane::pdf
