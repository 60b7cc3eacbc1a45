/*
 * Splits a path into rings, offsets each ring by itself and writes the results back as closed
 * subpaths in the order of the rings. Rings with too few points, or with nothing left after the
 * offset, return with their own points, so no outline disappears. Rings are not merged with one
 * another, even where they overlap after growing.
 */
#include "quorvane_tool/mods/simplify_path/outward_offset.hpp"

#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/geometry/clipper_offset.hpp"

namespace quorvane::simplify_path {

namespace {

using geometry::Point;
using Ring = std::vector<Point>;

std::vector<Ring> subpaths_of(const Path& commands) {
  std::vector<Ring> subpaths;
  Ring current;
  for (const PathCommand& c : commands) {
    if (c.cmd == 'M') {
      if (c.params.size() < 2) throw ValueError("list index out of range");
      if (!current.empty()) subpaths.push_back(std::move(current));
      // Assigning, like the clear at a close, also gives the moved-from ring a defined state
      // again.
      current.assign(1, Point{c.params[0], c.params[1]});
    } else if (c.cmd == 'L' && c.params.size() >= 2) {
      current.push_back({c.params[0], c.params[1]});
    } else if (c.cmd == 'Z' || c.cmd == 'z') {
      if (!current.empty()) subpaths.push_back(std::move(current));
      current.clear();
    }
  }
  // Keeps a last subpath that has no close.
  if (!current.empty()) subpaths.push_back(std::move(current));
  return subpaths;
}

void append_closed(Path& out, const Ring& ring) {
  if (ring.empty()) return;
  out.push_back({'M', {ring[0].x, ring[0].y}});
  for (std::size_t i = 1; i < ring.size(); ++i) out.push_back({'L', {ring[i].x, ring[i].y}});
  out.push_back({'Z', {}});
}

// A close adds no point, so a square written as M, L, L, L, Z counts 4.
std::size_t point_count(const Path& commands) {
  std::size_t n = 0;
  for (const PathCommand& c : commands) n += (c.cmd == 'M' || c.cmd == 'L') ? 1 : 0;
  return n;
}

// Clipper's polygon union before the offset grows worse than linearly with
// the self-crossings of a ring: a jagged ring of 85,000 points takes ten
// seconds. Rings this long are refused; long ones run where an interrupt
// can still end the request.
constexpr std::size_t kThreadedOffsetPoints = 20'000;

geometry::MiterOffsetResult grow(const Ring& ring, double offset_px) {
  if (ring.size() > kMaxOffsetRingPoints) {
    throw ValueError("outline too large to offset: " + std::to_string(ring.size()) + " points (at most " +
                     std::to_string(kMaxOffsetRingPoints) + ")");
  }
  if (ring.size() < kThreadedOffsetPoints) return geometry::offset_ring_miter(ring, offset_px);
  // Rings of 20,000 to 50,000 points take this way. The ring is captured by value so that the work
  // holds its own points rather than the caller's reference.
  return run_interruptibly([ring, offset_px] { return geometry::offset_ring_miter(ring, offset_px); });
}

}  // namespace

Path offset_polygon_outward(const Path& commands, double offset_px) {
  // Returns before the path is split, so the commands are not even checked.
  if (offset_px == 0.0) return commands;
  const std::vector<Ring> subpaths = subpaths_of(commands);
  if (subpaths.empty()) return commands;

  Path out;
  for (const Ring& ring : subpaths) {
    // Fewer than three points enclose no area to offset.
    if (ring.size() < 3) {
      append_closed(out, ring);
      continue;
    }
    // Shorter rings are offset directly on this thread, so a path of many such rings is
    // interrupted between them.
    check_interrupt();
    const geometry::MiterOffsetResult grown = grow(ring, offset_px);
    if (grown.simple_polygons > 1) {
      log_line("[OffsetWarning] 자기교차 경로 감지 → 단순 폴리곤 " + std::to_string(grown.simple_polygons) +
               "개로 분해 후 확장");
    }
    // Shrinking a 10 px square by 6 px leaves no piece, for example; the ring then keeps its size.
    if (grown.pieces.empty()) {
      append_closed(out, ring);
      continue;
    }
    if (grown.pieces.size() > 1) {
      log_line("[OffsetWarning] 확장 결과 " + std::to_string(grown.pieces.size()) +
               "개 조각 — 전부 유지(최대 조각 우선)");
    }
    for (const Ring& piece : grown.pieces) append_closed(out, piece);
  }
  print_line("폴리곤 확장:");
  print_line("  offset: " + format_float(offset_px) + "px");
  print_line("  원본 점: " + std::to_string(point_count(commands)) + "개 → 확장 후: " +
             std::to_string(point_count(out)) + "개");
  return out;
}

}  // namespace quorvane::simplify_path
