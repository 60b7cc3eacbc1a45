/*
 * Turns instructions, or single operands given to ContentBuilder, into content stream bytes and
 * puts such bytes into a page or form. append_instruction is the common path for parsed
 * instructions, and it writes their operands through append_object. unparse_content also parses
 * its own output again when an inline image does not state its length, and writes a second time
 * with lengths if the two lists differ. The builder gathers operands in pending_ until an
 * operator, a line or an instruction moves them to out_.
 */
#include "quorvane_tool/pdf/content_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/char_class.hpp"

namespace quorvane::pdf {

namespace {

// QPDF writes a '#' of a name as it stands, which reads back as the start of
// an escape ("/a#41" is "/aA"); such names are written with every '#'
// escaped. Everything else is QPDF's text, byte for byte.
void append_name(std::string& out, const std::string& name) {
  if (name.find('#') == std::string::npos) {
    out += QPDFObjectHandle::newName(name).unparse();
  } else {
    out += name_token(name);
  }
}

// Arrays and dictionaries are walked here instead of being unparsed whole, so that a name holding
// '#' passes through append_name at every depth. An array of the name "a#b" and 1 comes out as "[
// /a#23b 1 ]".
void append_object(std::string& out, QPDFObjectHandle obj) {
  if (obj.isName()) {
    append_name(out, obj.getName());
  } else if (obj.isArray()) {
    out += "[ ";
    for (const QPDFObjectHandle& item : obj.getArrayAsVector()) {
      append_object(out, item);
      out += ' ';
    }
    out += ']';
  } else if (obj.isDictionary()) {
    out += "<< ";
    for (const std::string& key : obj.getKeys()) {
      append_name(out, key);
      out += ' ';
      append_object(out, obj.getKey(key));
      out += ' ';
    }
    out += ">>";
  } else {
    out += obj.unparse();
  }
}

// `with_length`: an image whose dictionary does not give its data's length
// gets /L with it.
void append_instruction(std::string& out, const Instruction& ins, bool with_length = false) {
  if (ins.image) {
    out += "BI";
    QPDFObjectHandle dict = ins.image->dict;
    // An optional is compared with a size here, so a missing length and one that differs from the
    // data both lead to a new /L.
    if (with_length && inline_image_length(dict) != ins.image->data.size()) {
      // Copies of a QPDFObjectHandle refer to the same dictionary, so /L is set on a shallow copy;
      // otherwise the caller's instruction would change.
      dict = dict.shallowCopy();
      dict.replaceKey("/L", QPDFObjectHandle::newInteger(static_cast<long long>(ins.image->data.size())));
    }
    for (const std::string& key : dict.getKeys()) {
      out += ' ';
      out += name_token(key);
      out += ' ';
      append_object(out, dict.getKey(key));
    }
    // The parser drops one white-space byte behind ID. This space is that byte, so data that
    // itself begins with white space keeps it.
    out += " ID ";
    out += ins.image->data;
    out += "\nEI";
    return;
  }
  for (const QPDFObjectHandle& operand : ins.operands) {
    append_object(out, operand);
    out += ' ';
  }
  out += ins.op;
}

}  // namespace

std::string unparse_instruction(const Instruction& instruction) {
  std::string out;
  append_instruction(out, instruction);
  return out;
}

namespace {

std::string write_lines(const std::vector<Instruction>& instructions, bool with_length) {
  std::string out;
  for (const Instruction& ins : instructions) {
    append_instruction(out, ins, with_length);
    out += '\n';
  }
  return out;
}

}  // namespace

std::string unparse_content(const std::vector<Instruction>& instructions) {
  std::string out = write_lines(instructions, false);
  // When no image depends on a search for its EI, the condition below returns the first text
  // without parsing it.
  const bool searched = std::any_of(instructions.begin(), instructions.end(), [](const Instruction& ins) {
    return ins.image && inline_image_length(ins.image->dict) != ins.image->data.size();
  });
  // The end of such an image is found by looking at what follows it, which
  // here is not what followed it where it was read (comments dropped, lines
  // joined, other instructions around it): it may end early or not at all.
  if (!searched || same_instructions(parse_content_or_empty(out), instructions)) return out;
  // The mismatch is not traced to one image, so each image without a matching length gets /L here.
  return write_lines(instructions, true);
}

std::string name_token(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  out.reserve(name.size() + 1);
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // "/A B#1" becomes "/A#20B#231": the space is 0x20, so its two halves pick '2' and '0', and
    // the '#' turns into #23.
    if (c < 0x21 || c > 0x7E || c == '#' || !is_pdf_regular(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Each operand carries its own trailing space, so op can append the operator without looking at
// what came before.
void ContentBuilder::operand(std::string_view token) {
  pending_ += token;
  pending_ += ' ';
}

ContentBuilder& ContentBuilder::number(double v) {
  append_trimmed(pending_, v, 6);
  pending_ += ' ';
  return *this;
}

ContentBuilder& ContentBuilder::number4(double v) {
  operand(format_trimmed4(v));
  return *this;
}

ContentBuilder& ContentBuilder::fixed(double v, int decimals) {
  append_fixed(pending_, v, decimals);
  pending_ += ' ';
  return *this;
}

ContentBuilder& ContentBuilder::integer(long long v) {
  operand(std::to_string(v));
  return *this;
}

ContentBuilder& ContentBuilder::name(std::string_view n) {
  operand(name_token(n));
  return *this;
}

ContentBuilder& ContentBuilder::object(QPDFObjectHandle value) {
  operand(value.unparse());
  return *this;
}

ContentBuilder& ContentBuilder::raw(std::string_view token) {
  operand(token);
  return *this;
}

ContentBuilder& ContentBuilder::op(std::string_view op) {
  // After number(1).number(0), pending_ is "1 0 "; op("m") then makes the finished line "1 0 m".
  out_ += pending_;
  out_ += op;
  out_ += '\n';
  pending_.clear();
  return *this;
}

ContentBuilder& ContentBuilder::line(std::string_view text) {
  out_ += pending_;
  out_ += text;
  out_ += '\n';
  pending_.clear();
  return *this;
}

ContentBuilder& ContentBuilder::instruction(const Instruction& instruction) {
  out_ += pending_;
  pending_.clear();
  append_instruction(out_, instruction);
  out_ += '\n';
  return *this;
}

std::string ContentBuilder::text(bool final_newline) const {
  // Waiting operands would be missing from the result without a sign, so they are refused.
  if (!pending_.empty()) throw std::logic_error("content operands without an operator");
  if (final_newline || out_.empty()) return out_;
  // Finished lines end in a line feed, so cutting one byte removes exactly the last line end.
  return out_.substr(0, out_.size() - 1);
}

void append_page_content(QPDF& doc, QPDFObjectHandle page, const std::string& bytes) {
  // The last argument is QPDF's "first" flag: false puts the new stream behind the existing
  // content, true in front of it.
  QPDFPageObjectHelper(page).addPageContents(QPDFObjectHandle::newStream(&doc, bytes), false);
}

void prepend_page_content(QPDF& doc, QPDFObjectHandle page, const std::string& bytes) {
  QPDFPageObjectHelper(page).addPageContents(QPDFObjectHandle::newStream(&doc, bytes), true);
}

void replace_content(QPDF& doc, QPDFObjectHandle owner, const std::string& bytes) {
  if (owner.isStream()) {
    // The bytes are not encoded, so null handles remove the old /Filter and /DecodeParms; a reader
    // would otherwise try to decode plain text.
    owner.replaceStreamData(bytes, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return;
  }
  // A new stream takes over the /Contents entry and the old streams stay unchanged, since other
  // pages may share them.
  owner.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, bytes));
}

}  // namespace quorvane::pdf
