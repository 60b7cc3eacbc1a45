#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"

#include <array>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/char_class.hpp"
#include "quorvane_tool/pdf/content_scanner.hpp"

namespace quorvane::add_spot_color {

namespace {

bool one_of(std::string_view op, std::initializer_list<std::string_view> set) {
  for (std::string_view c : set) {
    if (op == c) return true;
  }
  return false;
}

bool is_colour_operator(std::string_view op) {
  return one_of(op, {"RG", "rg", "K", "k", "G", "g", "SC", "sc", "SCN", "scn"});
}
bool is_painting_operator(std::string_view op) { return one_of(op, {"S", "s", "f", "f*", "B", "B*", "b", "b*"}); }
// Operators that begin a path object, and those that end one without a
// colour of its own (the obsolete fill F, and n that only clips).
bool begins_path(std::string_view op) { return op == "m" || op == "re"; }
bool ends_path_uncoloured(std::string_view op) { return op == "F" || op == "n"; }
// Tokens the scanner reports as words that are no operators.
bool is_delimiter(std::string_view op) { return one_of(op, {"[", "]", "<<", ">>", "{", "}"}); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\0'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_white(char c) { return pdf::is_pdf_white(static_cast<unsigned char>(c)); }
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }
bool is_name_char(char c) { return pdf::is_pdf_regular(static_cast<unsigned char>(c)); }

// Start of the `count` number or name tokens right before `at`; npos when
// the text there is anything else (a comment, say).
std::size_t operands_start(std::string_view s, std::size_t at, int count) {
  std::size_t pos = at;
  for (int i = 0; i < count; ++i) {
    while (pos > 0 && is_white(s[pos - 1])) --pos;
    const std::size_t end = pos;
    while (pos > 0 && is_name_char(s[pos - 1])) --pos;
    if (pos > 0 && s[pos - 1] == '/') {
      --pos;
    } else if (pos == end) {
      return std::string_view::npos;
    } else {
      for (std::size_t k = pos; k < end; ++k) {
        if (!is_number_char(s[k])) return std::string_view::npos;
      }
    }
  }
  return pos;
}

}  // namespace

std::string colour_run(const std::string& cs_name, double tint) {
  const std::string t = format_fixed(tint, 4);
  return cs_name + " CS\n" + cs_name + " cs\n" + t + " SCN\n" + t + " scn";
}

namespace {

// The rewrite of the blocks of `property`, or with `whole` of all of the
// stream as one block (the run first, a closing EMC never ending it).
std::optional<std::string> patch(std::string_view stream, std::string_view property, const std::string& cs_name,
                                 double tint, bool whole, bool* recoloured_out) {
  const std::string run = colour_run(cs_name, tint);
  std::string out;
  std::size_t copied = 0;  // bytes of `stream` already in `out`
  auto copy_to = [&](std::size_t pos) {
    out.append(stream.substr(copied, pos - copied));
    copied = pos;
  };
  bool opened = whole;
  bool recoloured = false;  // a colour left out or a painting operator met inside
  int depth = whole ? 1 : 0;  // marked-content depth inside a block; 0 outside
  if (whole) {
    out += run;
    out += '\n';
  }

  // Operands of the instruction being read: how many, whether all are
  // numbers or names, and the last two names (a BDC's tag and property).
  int operands = 0;
  bool simple = true;
  std::string_view name1, name2;
  // The path object being built inside a block: colour operators may not
  // stand between its first construction operator and its painting one, so
  // the run goes where it begins (`path_at`, an offset in `out`).
  bool in_path = false;
  std::size_t path_at = std::string_view::npos;
  pdf::ContentScanner scanner(stream);
  pdf::Token tok;
  while (scanner.next(tok)) {
    if (tok.kind == pdf::TokenKind::num || tok.kind == pdf::TokenKind::name) {
      ++operands;
      if (tok.kind == pdf::TokenKind::name) {
        name1 = name2;
        name2 = tok.text;
      } else {
        name1 = name2 = {};
      }
      continue;
    }
    if (tok.kind == pdf::TokenKind::str || is_delimiter(tok.text)) {
      ++operands;
      simple = false;
      name1 = name2 = {};
      continue;
    }
    const std::string_view op = tok.text;
    const std::size_t op_at = static_cast<std::size_t>(op.data() - stream.data());
    const std::size_t op_end = op_at + op.size();
    const bool opens = !property.empty() && op == "BDC" && operands == 2 && simple && !name1.empty() && name2 == property;
    const int count = operands;
    const bool plain = simple;
    operands = 0;
    simple = true;
    name1 = name2 = {};

    if (opens) {
      opened = true;
      in_path = false;
      copy_to(op_end);
      out += '\n';
      out += run;
      ++depth;
      continue;
    }
    if (depth == 0) continue;  // copied as it stands
    if (op == "BDC" || op == "BMC") {
      ++depth;
    } else if (op == "EMC") {
      if (!whole || depth > 1) --depth;
      if (depth == 0) in_path = false;
    } else if (is_colour_operator(op)) {
      recoloured = true;
      const std::size_t begin = plain ? operands_start(stream, op_at, count) : std::string_view::npos;
      if (begin == std::string_view::npos) {
        // Operands this rewrite cannot take apart stay; the spot colour is
        // set again right after them.
        copy_to(op_end);
        out += '\n';
        out += run;
        continue;
      }
      // Left out; an instruction that fills its line goes with its line end,
      // as a line editor removes the line.
      copy_to(begin);
      std::size_t line_start = out.size();
      while (line_start > 0 && is_blank(out[line_start - 1])) --line_start;
      const bool starts_line = line_start == 0 || is_line_end(out[line_start - 1]);
      std::size_t after = op_end;
      while (after < stream.size() && is_blank(stream[after])) ++after;
      const bool ends_line = after == stream.size() || is_line_end(stream[after]);
      if (starts_line && ends_line) {
        out.resize(line_start);
        if (after + 1 < stream.size() && stream[after] == '\r' && stream[after + 1] == '\n') ++after;
        if (after < stream.size()) {
          ++after;  // the line end
        } else if (!out.empty() && out.back() == '\n') {
          out.pop_back();  // the stream's last line went, and the line end before it
        }
        copied = after;
      } else {
        out += ' ';
        copied = op_end;
      }
    } else if (begins_path(op)) {
      if (!in_path) {
        in_path = true;
        path_at = std::string_view::npos;
        const std::size_t begin = plain ? operands_start(stream, op_at, count) : std::string_view::npos;
        if (begin != std::string_view::npos && begin >= copied) {
          copy_to(begin);
          path_at = out.size();
        }
      }
    } else if (is_painting_operator(op)) {
      recoloured = true;
      if (in_path && path_at != std::string_view::npos && path_at <= out.size()) {
        // The run on lines of its own before the path begins, unless the
        // run already stands there with only white space after it.
        std::size_t p = path_at;
        while (p > 0 && is_white(out[p - 1])) --p;
        const bool set = p >= run.size() && out.compare(p - run.size(), run.size(), run) == 0;
        if (!set) {
          const bool line_start = path_at == 0 || is_line_end(out[path_at - 1]);
          out.insert(path_at, (line_start ? std::string() : std::string("\n")) + run + "\n");
        }
      } else {
        // A painting operator with no path this rewrite saw begin: the run
        // on lines of its own right before the operator.
        copy_to(op_at);
        while (!out.empty() && is_blank(out.back())) out.pop_back();
        out += '\n';
        out += run;
        out += '\n';
      }
      in_path = false;
      path_at = std::string_view::npos;
    } else if (ends_path_uncoloured(op)) {
      in_path = false;
      path_at = std::string_view::npos;
    }
  }
  if (!opened || (whole && !recoloured)) return std::nullopt;
  if (recoloured_out) *recoloured_out = *recoloured_out || recoloured;
  copy_to(stream.size());
  return out;
}

}  // namespace

std::optional<std::string> patch_stream_with_spot(std::string_view stream, const std::string& mc_name,
                                                  const std::string& cs_name, double tint, bool* recoloured) {
  const std::string_view property = std::string_view(mc_name).substr(mc_name.starts_with("/") ? 1 : 0);
  if (stream.find("BDC") == std::string_view::npos || stream.find(property) == std::string_view::npos) {
    return std::nullopt;
  }
  return patch(stream, property, cs_name, tint, false, recoloured);
}

std::optional<std::string> patch_whole_stream_with_spot(std::string_view stream, const std::string& cs_name,
                                                        double tint) {
  return patch(stream, {}, cs_name, tint, true, nullptr);
}

}  // namespace quorvane::add_spot_color
