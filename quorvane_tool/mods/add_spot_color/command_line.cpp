/*
 * Turns the argument words into one SpotRequest, runs the rewrite on it and maps the outcome to an
 * exit status. main_cli walks the words first and calls parse_cmyk only after the loop, so of
 * several --cmyk texts just the last is parsed. A refusal in these steps travels as a thrown
 * Refusal to one handler that logs the usage and the message. The input path is tested only once
 * the words are accepted, and the rewrite runs last.
 */
#include "quorvane_tool/mods/add_spot_color/command_line.hpp"

#include <sys/stat.h>

#include <cmath>
#include <optional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"

namespace quorvane::add_spot_color {

namespace {

constexpr const char* kUsage =
    "usage: add_spot_color [-h] [--layer-name LAYER_NAME] [--spot-name SPOT_NAME] [--cmyk CMYK] [--tint TINT]\n"
    "                      input [output]";

// Opens with two line feeds because it is printed directly behind kUsage; a refusal shows kUsage
// without it.
constexpr const char* kHelp =
    "\n\nOCG(예: '칼선') 블록을 스팟컬러(Separation)로 강제 적용\n\n"
    "positional arguments:\n"
    "  input                 입력 PDF 경로\n"
    "  output                출력 PDF 경로\n\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --layer-name LAYER_NAME\n"
    "                        대상 OCG 레이어명 (기본: 칼선)\n"
    "  --spot-name SPOT_NAME\n"
    "                        스팟컬러 이름 (예: CutContour, RD_Cut 등)\n"
    "  --cmyk CMYK           스팟컬러 CMYK (0~1), 예: 0,1,0,0\n"
    "  --tint TINT           틴트(0~1). 기본 1.0";

// Holds the text shown after "add_spot_color: error: ". It is no std::exception, so the handlers
// for those do not take it.
struct Refusal {
  std::string message;
};

// The whole of `s` as a float the way float() reads it: blanks around, an
// optional sign, decimals or an exponent, inf and nan in any case.
std::optional<double> float_text(std::string_view s) { return parse_number_text(s); }

}  // namespace

std::vector<double> parse_cmyk(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    pieces.emplace_back(strip(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The count is checked before any piece is read as a number: "0,1,0,0," gives five pieces, the
  // last one empty, and gets this message.
  if (pieces.size() != 4) throw ArgumentError("CMYK는 'C,M,Y,K' 형태여야 합니다. 예: 0,1,0,0");
  std::vector<double> values;
  for (const std::string& p : pieces) {
    std::optional<double> v = float_text(p);
    if (!v) throw ValueError("could not convert string to float: '" + p + "'");
    values.push_back(*v);
  }
  // The range test waits until all four pieces are converted, so "2,x,0,0" fails as text that is
  // no number, not as out of range.
  for (double v : values) {
    // NaN would pass a plain range test into the spot colour's ink amounts.
    if (!(v >= 0 && v <= 1)) throw ArgumentError("CMYK 값은 0~1 사이여야 합니다.");
  }
  return values;
}

int main_cli(const std::vector<std::string>& args) {
  SpotRequest r;
  r.output_path = "output_with_spot.pdf";
  std::vector<std::string> positional;
  std::string cmyk_text = "0,1,0,0";
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string word = args[i];
      if (word == "-h" || word == "--help") {
        print_line(std::string(kUsage) + kHelp);
        return 0;
      }
      if (word.starts_with("--") && word.size() > 2) {
        std::string value;
        bool has_value = false;
        // The split is at the first '=', so "--spot-name=a=b" gives "a=b". has_value tells the
        // empty value of "--spot-name=" from a missing one.
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos) {
          value = word.substr(eq + 1);
          word = word.substr(0, eq);
          has_value = true;
        }
        const bool known = word == "--layer-name" || word == "--spot-name" || word == "--cmyk" || word == "--tint";
        if (!known) throw Refusal{"unrecognized arguments: " + args[i]};
        if (!has_value) {
          // A following word with a leading '-' counts as a value only when it is a lone "-" or a
          // number: "--tint -1" passes here, "--layer-name --tint" is refused.
          if (i + 1 >= args.size() || (args[i + 1].starts_with("-") && args[i + 1].size() > 1 &&
                                       !float_text(args[i + 1]))) {
            throw Refusal{"argument " + word + ": expected one argument"};
          }
          value = args[++i];
        }
        if (word == "--layer-name") r.layer_name = value;
        if (word == "--spot-name") r.spot_name = value;
        if (word == "--cmyk") cmyk_text = value;
        // Only the number format is checked here; a tint outside 0..1 is refused by the rewrite
        // and so ends with status 1, not 2.
        if (word == "--tint") {
          std::optional<double> t = float_text(value);
          if (!t) throw Refusal{"argument --tint: invalid float value: '" + value + "'"};
          r.tint = *t;
        }
        continue;
      }
      positional.push_back(word);
    }
    if (positional.empty()) throw Refusal{"the following arguments are required: input"};
    if (positional.size() > 2) {
      std::string extra;
      for (std::size_t i = 2; i < positional.size(); ++i) extra += (i > 2 ? " " : "") + positional[i];
      throw Refusal{"unrecognized arguments: " + extra};
    }
    // The default text goes through the same parse. Both error types become a Refusal, which
    // leaves this inner try for the outer handler.
    try {
      r.cmyk_values = parse_cmyk(cmyk_text);
    } catch (const ArgumentError& e) {
      throw Refusal{std::string("argument --cmyk: ") + e.what()};
    } catch (const ValueError&) {
      throw Refusal{"argument --cmyk: invalid parse_cmyk value: '" + cmyk_text + "'"};
    }
  } catch (const Refusal& refusal) {
    log_line(kUsage);
    log_line("add_spot_color: error: " + refusal.message);
    return 2;
  }
  r.pdf_path = positional[0];
  if (positional.size() > 1) r.output_path = positional[1];
  struct stat st {};
  // Whatever makes stat fail is reported as a missing file; a folder passes this test and is left
  // to the rewrite.
  if (::stat(r.pdf_path.c_str(), &st) != 0) {
    print_line(printable_line("오류: 파일 없음: " + r.pdf_path));
    return 1;
  }
  try {
    return add_spot_color_to_kalsun(r);
  } catch (const std::exception& e) {
    print_stack_trace(e);
    return 1;
  }
}

}  // namespace quorvane::add_spot_color
