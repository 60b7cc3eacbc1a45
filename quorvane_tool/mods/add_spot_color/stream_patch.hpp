#pragma once
// The rewrite of one content stream: inside every marked-content block that
// opens with `<mc_name> BDC`, colour-setting operators are left out and the
// spot colour is set right after the opening and again before every painting
// operator.
//
// The rewrite works on the content's instructions, so strings, inline image
// data, comments and everything outside the blocks pass byte for byte;
// nested marked content stays inside its block, which ends at its own EMC.
// Content written one operator per line comes out line for line as a line
// editor would write it: the colour run on lines of its own after the opening
// line and before each painting operator, and colour lines removed whole.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::add_spot_color {

// The four lines that select the spot colour: "<cs> CS", "<cs> cs",
// "<tint> SCN", "<tint> scn" (tint with four decimals).
std::string colour_run(const std::string& cs_name, double tint);

// The rewritten bytes, or nothing when the stream holds no block of
// `mc_name` (or does not parse as content: such a stream is left alone).
// `*recoloured`, when given, is set when a block held a colour or a painting
// operator (a block of images alone is patched but nothing in it changes).
std::optional<std::string> patch_stream_with_spot(std::string_view stream, const std::string& mc_name,
                                                  const std::string& cs_name, double tint,
                                                  bool* recoloured = nullptr);

// The same rewrite for a stream that is all of it in the layer (a form
// drawn in the layer): the spot colour set at its start and before every
// painting operator, its colour-setting operators left out. Nothing when the
// stream neither paints a path nor sets a colour.
std::optional<std::string> patch_whole_stream_with_spot(std::string_view stream, const std::string& cs_name,
                                                        double tint);

}  // namespace quorvane::add_spot_color
