#pragma once
// Owning wrappers over GEOS's reentrant C API (geos_c.h, the _r functions).
//
// Every GEOS handle belongs to the context that made it, and a context may be
// used by one thread at a time. Take the calling thread's own context from
// `thread_context()` (or make a `Context` per task) and keep the handles made
// with it on that thread.
//
// A GEOS call that fails throws `GeosError` with the message GEOS reported.
// Functions that take `const GEOSGeometry*` borrow it; a pointer they return
// is borrowed from its parent geometry and lives as long as that parent.

#include <geos_c.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geos {

// A failure inside GEOS (invalid input to an operation, topology errors).
class GeosError : public Error {
 public:
  explicit GeosError(const std::string& message) : Error("GEOSException", message) {}
};

// One GEOS context with an error handler that keeps GEOS's last message for
// the GeosError thrown after the failed call. Not copyable or movable: GEOS
// holds a pointer to it.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  GEOSContextHandle_t get() const { return handle_; }
  // Throws GeosError with GEOS's last error message (then forgotten), or with
  // `what` when GEOS reported none.
  [[noreturn]] void fail(std::string_view what);

 private:
  static void on_error(const char* message, void* self);

  GEOSContextHandle_t handle_ = nullptr;
  std::string last_error_;
};

// The calling thread's context, made on first use, finished when the thread ends.
Context& thread_context();

// Coordinates go in and out of GEOS as geometry points.
using geometry::Box;
using geometry::Point;

// Converts any range of points with members x and y (cv::Point2d, Point, ...).
template <class Range>
std::vector<Point> to_xy(const Range& points) {
  std::vector<Point> out;
  out.reserve(std::size(points));
  for (const auto& p : points) out.push_back(Point{static_cast<double>(p.x), static_cast<double>(p.y)});
  return out;
}

// Converts back into any point type constructible from (x, y).
template <class P>
std::vector<P> from_xy(const std::vector<Point>& xy) {
  std::vector<P> out;
  out.reserve(xy.size());
  for (const Point& p : xy) out.emplace_back(p.x, p.y);
  return out;
}

// An owned coordinate sequence (2-D).
class CoordSeq {
 public:
  // Copies `points` into a new sequence.
  CoordSeq(Context& ctx, std::span<const Point> points);
  ~CoordSeq();
  CoordSeq(CoordSeq&& other) noexcept;
  CoordSeq& operator=(CoordSeq&& other) noexcept;
  CoordSeq(const CoordSeq&) = delete;
  CoordSeq& operator=(const CoordSeq&) = delete;

  const GEOSCoordSequence* get() const { return seq_; }
  std::size_t size() const;
  // Gives the sequence up, for GEOS constructors that take ownership.
  GEOSCoordSequence* release();

 private:
  Context* ctx_;
  GEOSCoordSequence* seq_;
};

// The coordinates of a sequence (x and y; a third dimension is dropped).
std::vector<Point> coords_of(Context& ctx, const GEOSCoordSequence* seq);
// The coordinates of a point, line string or linear ring.
std::vector<Point> coords_of(Context& ctx, const GEOSGeometry* g);

// An owned geometry.
class Geometry {
 public:
  Geometry() = default;
  // Takes over `g`, made in `ctx`; a null `g` (GEOS's sign of failure) throws
  // GeosError with the context's message, or `what` when there is none.
  Geometry(Context& ctx, GEOSGeometry* g, std::string_view what = "GEOS operation failed");

  GEOSGeometry* get() const { return geom_.get(); }
  // Gives the geometry up, for GEOS constructors that take ownership.
  GEOSGeometry* release() { return geom_.release(); }
  explicit operator bool() const { return static_cast<bool>(geom_); }

 private:
  struct Deleter {
    GEOSContextHandle_t ctx = nullptr;
    void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(ctx, g); }
  };
  std::unique_ptr<GEOSGeometry, Deleter> geom_;
};

// A prepared geometry for repeated predicates against one geometry. `base` is
// borrowed and must outlive it.
class PreparedGeometry {
 public:
  PreparedGeometry(Context& ctx, const GEOSGeometry* base);
  ~PreparedGeometry();
  PreparedGeometry(const PreparedGeometry&) = delete;
  PreparedGeometry& operator=(const PreparedGeometry&) = delete;

  const GEOSPreparedGeometry* get() const { return prepared_; }
  bool contains(const GEOSGeometry* other) const;
  bool covers(const GEOSGeometry* other) const;
  bool intersects(const GEOSGeometry* other) const;

 private:
  Context* ctx_;
  const GEOSPreparedGeometry* prepared_;
};

// Constructors. A ring or polygon shell needs at least 4 coordinates, the
// last equal to the first; GEOS refuses anything else.
Geometry make_point(Context& ctx, double x, double y);
Geometry make_line_string(Context& ctx, std::span<const Point> points);
Geometry make_linear_ring(Context& ctx, std::span<const Point> points);
Geometry make_polygon(Context& ctx, std::span<const Point> shell,
                      const std::vector<std::vector<Point>>& holes = {});

// Facts about a geometry.
bool is_valid(Context& ctx, const GEOSGeometry* g);
// GEOS's explanation of why a geometry is invalid ("Valid Geometry" when it is valid).
std::string is_valid_reason(Context& ctx, const GEOSGeometry* g);
bool is_empty(Context& ctx, const GEOSGeometry* g);
int type_id(Context& ctx, const GEOSGeometry* g);  // GEOS_POINT, GEOS_POLYGON, ...
std::string type_name(Context& ctx, const GEOSGeometry* g);  // "Polygon", "MultiPolygon", ...
double area(Context& ctx, const GEOSGeometry* g);
double length(Context& ctx, const GEOSGeometry* g);

// The envelope of a non-empty geometry.
Box bounds(Context& ctx, const GEOSGeometry* g);

// Parts: a collection's members in GEOS's order; a single geometry has one
// part, itself. Both results are borrowed from `g`.
int num_geometries(Context& ctx, const GEOSGeometry* g);
const GEOSGeometry* geometry_n(Context& ctx, const GEOSGeometry* g, int n);
// The rings of a polygon, borrowed from it; other geometries throw.
const GEOSGeometry* exterior_ring(Context& ctx, const GEOSGeometry* polygon);
int num_interior_rings(Context& ctx, const GEOSGeometry* polygon);
const GEOSGeometry* interior_ring_n(Context& ctx, const GEOSGeometry* polygon, int n);

// Operations; each returns a new geometry.
Geometry clone(Context& ctx, const GEOSGeometry* g);

enum class CapStyle { round = GEOSBUF_CAP_ROUND, flat = GEOSBUF_CAP_FLAT, square = GEOSBUF_CAP_SQUARE };
enum class JoinStyle { round = GEOSBUF_JOIN_ROUND, mitre = GEOSBUF_JOIN_MITRE, bevel = GEOSBUF_JOIN_BEVEL };
// Buffer parameters; the defaults are the usual ones (16 segments per quarter
// circle, round caps and joins, mitre limit 5).
struct BufferStyle {
  int quadrant_segments = 16;
  CapStyle cap = CapStyle::round;
  JoinStyle join = JoinStyle::round;
  double mitre_limit = 5.0;
};
Geometry buffer(Context& ctx, const GEOSGeometry* g, double distance, const BufferStyle& style = {});
Geometry make_valid(Context& ctx, const GEOSGeometry* g);
// Douglas-Peucker that keeps the topology (no new self-crossings, rings kept).
Geometry simplify_preserve_topology(Context& ctx, const GEOSGeometry* g, double tolerance);
// Plain Douglas-Peucker; may collapse or invalidate polygons.
Geometry simplify(Context& ctx, const GEOSGeometry* g, double tolerance);
Geometry unary_union(Context& ctx, const GEOSGeometry* g);
Geometry intersection(Context& ctx, const GEOSGeometry* a, const GEOSGeometry* b);
Geometry difference(Context& ctx, const GEOSGeometry* a, const GEOSGeometry* b);

// The part of largest area of a collection (the first of equal ones), or `g`
// itself when it is no collection. Borrowed from `g`; null for an empty collection.
const GEOSGeometry* largest_part(Context& ctx, const GEOSGeometry* g);

}  // namespace quorvane::geos
