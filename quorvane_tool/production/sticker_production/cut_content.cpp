// The content of a cut layer's form: each path with the line-state lines
// that changed since the one before it.
#include "quorvane_tool/production/sticker_production/cut_content.hpp"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/production/sticker_production/production_page.hpp"

namespace quorvane::production::sticker_production {

// Writes the paths in order inside one q/Q pair, putting before each path only those line settings
// whose text differs from the last one written. The form's resources must define /QVGS and
// whatever color_ops names.
std::string cut_content(const std::vector<const CutPath*>& paths, const std::string& color_ops) {
  std::vector<std::string> lines = {"q", color_ops, "/QVGS gs"};
  // Stroking leaves the graphics state as it was and no path has its own q/Q, so a setting written
  // once still holds for later paths.
  std::map<std::string, std::string> last;
  for (const CutPath* p : paths) {
    std::vector<std::pair<std::string, std::string>> state;
    state.emplace_back("w", format_fixed(p->width_pt, 6) + " w");
    // Cap and join styles are integers in PDF, so the fraction is dropped: 1.9 becomes 1.
    auto integer_part = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
    if (p->J) state.emplace_back("J", integer_part(*p->J) + " J");
    if (p->j) state.emplace_back("j", integer_part(*p->j) + " j");
    if (p->M) state.emplace_back("M", fmt4(*p->M) + " M");
    if (p->dash) {
      std::string d = "[";
      for (std::size_t i = 0; i < p->dash->lengths.size(); ++i) d += (i ? " " : "") + fmt4(p->dash->lengths[i]);
      state.emplace_back("d", d + "] " + fmt4(p->dash->phase) + " d");
    } else {
      // A solid path must say so, or it would inherit the dashes of the path before it.
      state.emplace_back("d", "[] 0 d");
    }
    for (const auto& [key, line] : state) {
      auto it = last.find(key);
      if (it == last.end() || it->second != line) {
        lines.push_back(line);
        last[key] = line;
      }
    }
    lines.insert(lines.end(), p->ops.begin(), p->ops.end());
    lines.push_back("S");
  }
  lines.push_back("Q");
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace quorvane::production::sticker_production
