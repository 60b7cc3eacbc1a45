// The spot-colour step's outside texts: a content stream rewritten for the
// layer's marked-content names, and the CMYK text of its command line made
// into a Separation colour space.
#include <qpdf/QPDF.hh>

#include <exception>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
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
  return 0;
}
