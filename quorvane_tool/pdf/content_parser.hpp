#pragma once
// Content streams as instructions: parsing into (operands, operator) pairs
// that keep every operand as a PDF object value, for content that is read,
// rewritten and written back (content_writer.hpp writes them).
//
// Which reader to use:
// - content_scanner.hpp (`ContentScanner`): geometry only. Operators and
//   numbers, nothing kept of strings, names' escapes, arrays, dictionaries
//   or inline images; no allocation per token, no error path. The path
//   extraction uses it on content of tens of megabytes.
// - this parser (`parse_content`): everything. Strings (escapes decoded),
//   hexadecimal strings, names (#xx decoded), arrays and dictionaries nested
//   to any depth up to kMaxContentNesting, booleans, null, and inline images
//   as one instruction holding their dictionary and data. Comments are
//   dropped. Use it for imposition, finishing, production files, spot-colour
//   rewrites: whatever must write the content back without losing a byte of
//   meaning. It costs an object per operand: about 10 MB/s (QPDF's own
//   parser about 3 MB/s, the scanner about 500 MB/s on the same bytes) and
//   some 60 bytes of memory per content byte (3 GB for 50 MB of dense path
//   content); see bench/pdf_content_bench.cpp.
//
// Instructions are plain values: operands are direct objects owned by no
// document (QPDFObjectHandle values), so they can be compared, copied and
// written anywhere. Parsing reads nothing but the bytes it is given.
//
// Two error policies, as callers need them:
// - `parse_content` / `content_instructions(owner, ParseErrors::kThrow)`: a
//   syntax error throws ContentSyntaxError ("PdfParsingError", with the byte
//   offset), a failure to read the owner's streams passes on as it is.
// - `parse_content_or_empty` / `content_instructions(owner,
//   ParseErrors::kEmpty)`: any failure gives no instructions at all, also when
//   some were read before it; nothing is reported. Callers that change
//   content take "empty" to mean "leave this owner alone".
//
// Syntax errors: an unterminated string, array, dictionary or inline image;
// a ')' , '>', ']' or '>>' that closes nothing; '{' or '}'; an operator inside
// an array or a dictionary; a dictionary key that is no name or a key without
// a value; a bad hexadecimal digit; a name with #00 (a null byte); operands
// left without an operator at the end; nesting deeper than kMaxContentNesting.
//
// Inline images: the dictionary holds the keys as written between BI and ID
// (abbreviations such as /W, /CS, /F are kept, not expanded). The data starts
// after the one white-space byte behind ID. When the dictionary gives its
// length (/L or /Length), or when the image is unfiltered with a known size
// (width, height, bits per component and a device or indexed colour space,
// or an image mask), the data is exactly that many
// bytes; otherwise it ends before the first "EI" that has white space before
// it, a delimiter, white space or the end after it, and plausible content
// behind it (so "EI" inside compressed data does not end the image early):
// eight tokens of printable content (comments not counted, an array or a
// dictionary one token, names of any bytes), the end, or another "BI". Only
// what the content writer keeps decides, so what it writes parses back to
// the same instructions. The one white-space byte in front of that "EI"
// belongs to no data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {

// The operator text of an inline image instruction.
inline constexpr std::string_view kInlineImageOperator = "INLINE IMAGE";

// Deepest nesting of arrays and dictionaries accepted.
inline constexpr int kMaxContentNesting = 500;

// Content bytes an owner may decode to (content_instructions).
inline constexpr std::size_t kMaxParsedContentBytes = std::size_t{256} << 20;

struct InlineImage {
  // The image dictionary (a direct dictionary, keys as written).
  QPDFObjectHandle dict;
  // The image data between ID and EI, still encoded by its filters.
  std::string data;
};

// One instruction of a content stream.
struct Instruction {
  // The objects before the operator, in stream order; empty for an inline image.
  std::vector<QPDFObjectHandle> operands;
  // The operator as written ("q", "cm", "BDC", "Tj", "'"); kInlineImageOperator
  // for an inline image.
  std::string op;
  // Set exactly for an inline image.
  std::optional<InlineImage> image;

  bool is_inline_image() const { return image.has_value(); }
};

// Content that does not parse; the message gives the byte offset.
class ContentSyntaxError : public PdfError {
 public:
  ContentSyntaxError(const std::string& message, std::size_t offset);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Content parses made by this process so far (every parse_content call), for
// benchmarks that count how often a pass reads content.
std::uint64_t content_parse_count();

// The length of an inline image's data as its dictionary gives it: /L or
// /Length, else the size of unfiltered data of a known width, height, depth
// and device or indexed colour space (or an image mask); nothing otherwise,
// and the parser then searches for the image's EI.
std::optional<std::size_t> inline_image_length(QPDFObjectHandle dict);

// All instructions of `bytes`. Throws ContentSyntaxError.
std::vector<Instruction> parse_content(std::string_view bytes);

// All instructions of `bytes`; none when they do not parse.
std::vector<Instruction> parse_content_or_empty(std::string_view bytes);

enum class ParseErrors {
  kEmpty,  // any failure gives no instructions
  kThrow,  // the failure passes on
};

// The content bytes of an owner: a stream's decoded data, or for anything
// else taken as a page dictionary, the decoded data of every /Contents
// stream in order, each followed by a line feed (so that a comment at the
// end of one stream cannot swallow the next). RuntimeError when the owner is
// neither a stream nor a dictionary; LimitError past `max_bytes`.
std::string owner_content_bytes(QPDFObjectHandle owner, std::size_t max_bytes = kMaxParsedContentBytes);

// The instructions of an owner's content (owner_content_bytes), with the
// chosen error policy.
std::vector<Instruction> content_instructions(QPDFObjectHandle owner, ParseErrors errors,
                                              std::size_t max_bytes = kMaxParsedContentBytes);

// True when both lists hold the same instructions: the same operators, and
// operands, image dictionaries and image data that write the same.
bool same_instructions(const std::vector<Instruction>& a, const std::vector<Instruction>& b);

}  // namespace quorvane::pdf
