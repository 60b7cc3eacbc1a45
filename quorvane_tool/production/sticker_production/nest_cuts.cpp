// The cuts of the placed parts: inner cuts told apart from the outline they
// lie in, and each part's die cut and kiss cuts.
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"

namespace quorvane::production::sticker_production {

namespace {

// `b` lies within `o` (to 1e-6) and is the smaller of the two.
bool inside(const geometry::Box& b, const geometry::Box& o) {
  constexpr double kTol = 1e-6;
  return b.min_x >= o.min_x - kTol && b.min_y >= o.min_y - kTol && b.max_x <= o.max_x + kTol &&
         b.max_y <= o.max_y + kTol && b.width() * b.height() < o.width() * o.height();
}

// How many points one path text names: its numbers in pairs ("h" none).
std::size_t points_in(const std::string& op_line) {
  std::size_t numbers = 0;
  bool in_token = false;
  for (char c : op_line) {
    const bool blank = c == ' ';
    if (!blank && !in_token) ++numbers;
    in_token = !blank;
  }
  return numbers > 0 ? (numbers - 1) / 2 : 0;  // the operator is the last token
}

// One subpath of a cut path: from a move-to up to the next one.
struct Subpath {
  std::size_t record;
  std::vector<std::string> ops;
  std::vector<geometry::Point> points;
  bool closed = false;
  geometry::Box box{};
};

std::vector<Subpath> subpaths_of(const std::vector<CutPath>& paths) {
  std::vector<Subpath> out;
  for (std::size_t r = 0; r < paths.size(); ++r) {
    const CutPath& p = paths[r];
    std::size_t at = 0;
    for (const std::string& line : p.ops) {
      const bool move = line.size() >= 2 && line.ends_with(" m");
      if (out.empty() || out.back().record != r || move) out.push_back(Subpath{r, {}, {}, false, {}});
      Subpath& sp = out.back();
      sp.ops.push_back(line);
      const std::size_t n = line == "h" ? 0 : points_in(line);
      for (std::size_t k = 0; k < n && at < p.points.size(); ++k) sp.points.push_back(p.points[at++]);
      sp.closed = line == "h";
    }
  }
  for (Subpath& sp : out) {
    if (sp.points.empty()) {
      sp.closed = false;
      continue;
    }
    geometry::Box b{sp.points[0].x, sp.points[0].y, sp.points[0].x, sp.points[0].y};
    for (const auto& q : sp.points) b = b.grown(q);
    sp.box = b;
    // A path that ends where it starts is closed, "h" or not.
    constexpr double kMeet = 0.01;
    const geometry::Point& a = sp.points.front();
    const geometry::Point& z = sp.points.back();
    if (sp.points.size() > 2 && std::fabs(a.x - z.x) <= kMeet && std::fabs(a.y - z.y) <= kMeet) sp.closed = true;
  }
  return out;
}

bool has_closed_path(const Piece& p) {
  for (const Subpath& sp : subpaths_of(p.cut_paths))
    if (sp.closed) return true;
  return false;
}

CutPath path_of(const CutPath& style, const std::vector<const Subpath*>& parts) {
  CutPath p = style;
  p.ops.clear();
  p.points.clear();
  for (const Subpath* sp : parts) {
    p.ops.insert(p.ops.end(), sp->ops.begin(), sp->ops.end());
    p.points.insert(p.points.end(), sp->points.begin(), sp->points.end());
  }
  return p;
}

}  // namespace

void separate_inner_cuts(std::vector<Piece>& pieces) {
  std::vector<Piece> out;
  out.reserve(pieces.size());
  for (Piece& piece : pieces) {
    if (piece.kind != "cut") {
      out.push_back(std::move(piece));
      continue;
    }
    const std::vector<Subpath> subs = subpaths_of(piece.cut_paths);
    std::vector<bool> inner(subs.size(), false);
    bool any = false;
    const bool any_closed = std::any_of(subs.begin(), subs.end(), [](const Subpath& sp) { return sp.closed; });
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (!subs[i].closed) {
        // An open line (a perforation) drawn with a closed one is a cut of its own.
        if (any_closed && !subs[i].points.empty()) inner[i] = any = true;
        continue;
      }
      for (std::size_t j = 0; j < subs.size() && !inner[i]; ++j)
        if (j != i && subs[j].closed && inside(subs[i].box, subs[j].box)) inner[i] = any = true;
    }
    if (!any) {
      out.push_back(std::move(piece));
      continue;
    }
    // The outer drawing stays this piece; each inner closed path follows it.
    std::vector<CutPath> kept;
    for (std::size_t r = 0; r < piece.cut_paths.size(); ++r) {
      std::vector<const Subpath*> parts;
      for (std::size_t i = 0; i < subs.size(); ++i)
        if (subs[i].record == r && !inner[i]) parts.push_back(&subs[i]);
      if (parts.empty()) continue;
      kept.push_back(parts.size() == 1 && subs.size() == 1 ? piece.cut_paths[r] : path_of(piece.cut_paths[r], parts));
    }
    std::vector<Piece> separated;
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (!inner[i]) continue;
      Piece p = piece;
      p.cut_paths = {path_of(piece.cut_paths[subs[i].record], {&subs[i]})};
      p.area = bbox_area(p.cut_paths);
      separated.push_back(std::move(p));
    }
    piece.cut_paths = std::move(kept);
    piece.area = bbox_area(piece.cut_paths);
    out.push_back(std::move(piece));
    for (auto& p : separated) out.push_back(std::move(p));
  }
  pieces = std::move(out);
}

std::string art_stroke_warning(const std::string& layer) {
  return "칼선 레이어가 아닌 '" + layer + "' 레이어의 선은 그림으로 둠 (완칼·반칼 아님)";
}

CutChoice classify_cuts(const PlacedPart& part) {
  CutChoice choice;
  std::vector<const Piece*> cuts;
  for (const auto& p : part.pieces)
    if (p.kind == "cut") cuts.push_back(&p);
  for (const Piece* p : cuts)
    if ((!choice.die || p->area > choice.die->area) && has_closed_path(*p)) choice.die = p;
  for (const Piece* p : cuts)
    if (p != choice.die) choice.kiss.push_back(p);
  return choice;
}

void log_production(const std::vector<std::string>& texts) {
  std::string line = "[sticker_production_pdf]";
  for (const auto& t : texts) line += " " + t;
  log_line(line);
}

}  // namespace quorvane::production::sticker_production
