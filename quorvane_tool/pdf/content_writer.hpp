#pragma once
// Writing content streams: instructions back to bytes, a line builder for
// new content, and adding content to a page.
//
// Number forms (core/number_text): `number` writes six decimals with
// trailing zeros and point removed (12.5, 100, -0 for a negative value that
// rounds to zero), `number4` four decimals likewise with -0 written 0, and
// `fixed` exactly the decimals asked for, zeros kept (0.250000). Numbers that
// arrive as operands of parsed instructions are written as they were read.
//
// What unparse_content writes parses back (content_parser.hpp) into the same
// instructions: operands are written by QPDF's object writer (strings
// escaped or in hexadecimal, names #-escaped; a name holding '#', which QPDF
// leaves as it stands, as name_token writes it), one instruction per line, and
// an inline image as "BI", its dictionary, "ID", one space, its data, a line
// feed and "EI". An image whose dictionary gives no length of its data is
// found again by its "EI" and what follows; should the written content not
// read back so, every such image is written with its length (/L, as PDF 2.0
// names it), which the parser takes as the image's end.

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/content_parser.hpp"

namespace quorvane::pdf {

// One instruction as content text, without a line end.
std::string unparse_instruction(const Instruction& instruction);

// Every instruction on a line of its own, each line ended by a line feed.
std::string unparse_content(const std::vector<Instruction>& instructions);

// The name token of `name` (with or without its leading slash): "/" and the
// bytes, '#', delimiters, white space and bytes outside 0x21..0x7E written
// as #xx, so that any byte string reads back as itself.
std::string name_token(std::string_view name);

// Builds content one line at a time: operands, then the operator that ends
// the line.
//
//   ContentBuilder b;
//   b.number(1).number(0).number(0).number(1).number(-llx).number(-lly).op("cm");
//   b.name("/P0").op("Do");
//   page_content = b.text();  // "1 0 0 1 -10.5 -20 cm\n/P0 Do"
class ContentBuilder {
 public:
  ContentBuilder& number(double v);               // six decimals, trimmed
  ContentBuilder& number4(double v);              // four decimals, trimmed, -0 as 0
  ContentBuilder& fixed(double v, int decimals);  // exactly `decimals` decimals
  ContentBuilder& integer(long long v);
  ContentBuilder& name(std::string_view name);    // name_token(name)
  ContentBuilder& object(QPDFObjectHandle value);  // QPDF's text of the object
  ContentBuilder& raw(std::string_view token);     // a token as written
  // Ends the line with the operator `op`.
  ContentBuilder& op(std::string_view op);
  // A whole line as it stands; operands waiting for an operator come first.
  ContentBuilder& line(std::string_view text);
  ContentBuilder& instruction(const Instruction& instruction);

  // The lines joined by line feeds; with `final_newline` one more line feed
  // after the last. Operands without an operator are a logic_error.
  std::string text(bool final_newline = false) const;
  bool empty() const { return out_.empty() && pending_.empty(); }

 private:
  void operand(std::string_view token);
  std::string out_;      // finished lines, each ended by '\n'
  std::string pending_;  // operands of the line being built
};

// Adds `bytes` as a new content stream of `page`, after (append) or before
// (prepend) the content it has; /Contents becomes an array. The new stream's
// tokens stay its own: readers separate content streams.
void append_page_content(QPDF& doc, QPDFObjectHandle page, const std::string& bytes);
void prepend_page_content(QPDF& doc, QPDFObjectHandle page, const std::string& bytes);

// Makes `bytes` the only content of `page` (one new stream), or the data of
// the content stream `owner` (a form), unfiltered.
void replace_content(QPDF& doc, QPDFObjectHandle owner, const std::string& bytes);

}  // namespace quorvane::pdf
