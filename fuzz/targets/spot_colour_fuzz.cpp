// The spot-colour step's outside texts: a content stream rewritten for the
// layer's marked-content names, and the CMYK text of its command line and of
// its daemon request made into a Separation colour space.
#include <qpdf/QPDF.hh>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"
#include "quorvane_tool/mods/add_spot_color/command_line.hpp"
#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"
#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"

QV_FUZZ_TARGET(spot_colour) {
  using namespace quorvane::add_spot_color;
  const quorvane::fuzz::QuietOutput quiet;
  const std::string_view text = quorvane::fuzz::as_text(data, size);
  try {
    patch_stream_with_spot(text, "/OC1", "/SpotColor1", 1.0);
    patch_stream_with_spot(text, "/MC0", "/SpotColor2", 0.5);
  } catch (const std::exception&) {
    // ValueError for content beyond the parser's limits.
  }
  // The CMYK text is short: its first line only.
  const std::string first_line(text.substr(0, std::min(text.find('\n'), std::size_t{256})));
  try {
    const std::vector<double> cmyk = parse_cmyk(first_line);
    QPDF doc;
    doc.emptyPDF();
    create_spot_colorspace(doc, "CutContour", cmyk);
  } catch (const std::exception&) {
    // ArgumentError and ValueError are the documented failures.
  }
  // The same text as the daemon reads cmyk_values: values outside 0..1 are
  // refused before a colour space is made.
  try {
    if (const std::optional<quorvane::Json> values = parse_cmyk_values(quorvane::Json(first_line))) {
      std::vector<double> cmyk;
      for (const quorvane::Json& v : *values) cmyk.push_back(quorvane::to_number(v));
      QPDF doc;
      doc.emptyPDF();
      create_spot_colorspace(doc, "CutContour", cmyk);
    }
  } catch (const std::exception&) {
    // ValueError and TypeError are the documented failures.
  }
  return 0;
}
