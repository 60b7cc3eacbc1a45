/*
 * Wraps GEOS's C calls so that handles are freed by destructors and failures become exceptions. A
 * call's raw result goes through a check: a null pointer, a zero or negative status, or the
 * predicate value 2 leads to Context::fail, which throws with the message the error handler stored
 * during that call. New geometries go straight into a Geometry, whose constructor makes the null
 * check. The context must outlive the handles made with it, because their destructors still pass
 * it to GEOS.
 */
#include "quorvane_tool/geometry/geos_raii.hpp"

#include <limits>
#include <new>

namespace quorvane::geos {

namespace {

unsigned int checked_size(std::size_t n) {
  // Without this check the cast would wrap: 2^32 + 1 points would be passed on as 1.
  if (n > std::numeric_limits<unsigned int>::max()) throw GeosError("too many coordinates for GEOS");
  return static_cast<unsigned int>(n);
}

// GEOS predicates answer 0, 1, or 2 for an exception.
bool predicate(Context& ctx, char result, std::string_view what) {
  // fail does not return, so an exception inside GEOS cannot be mistaken for the answer false.
  if (result == 2) ctx.fail(what);
  return result == 1;
}

void ignore_notice(const char*, void*) {}

}  // namespace

// ---- Context ----

Context::Context() : handle_(GEOS_init_r()) {
  // There is no error handler yet, hence no GEOS message that fail could use.
  if (!handle_) throw std::bad_alloc();
  GEOSContext_setErrorMessageHandler_r(handle_, &Context::on_error, this);
  // Validity tests report their reason as a notice; it is not wanted on any stream.
  GEOSContext_setNoticeMessageHandler_r(handle_, &ignore_notice, nullptr);
}

Context::~Context() { GEOS_finish_r(handle_); }

// Runs while GEOS is still inside its C call, so it only stores the text; the throw waits until
// the call has returned its failure value. A later message replaces an earlier one.
void Context::on_error(const char* message, void* self) {
  static_cast<Context*>(self)->last_error_ = message ? message : "";
}

void Context::fail(std::string_view what) {
  std::string message = last_error_.empty() ? std::string(what) : std::move(last_error_);
  // A moved-from string has no guaranteed content. Clearing it keeps this message from being
  // reported for a later failure that sets none.
  last_error_.clear();
  throw GeosError(message);
}

Context& thread_context() {
  thread_local Context ctx;
  return ctx;
}

// ---- CoordSeq ----

CoordSeq::CoordSeq(Context& ctx, std::span<const Point> points) : ctx_(&ctx), seq_(nullptr) {
  // GEOS reads and writes the buffer as consecutive x, y doubles, so a Point with padding or a
  // further member would shift every coordinate.
  static_assert(sizeof(Point) == 2 * sizeof(double));
  const unsigned int n = checked_size(points.size());
  // An empty span may have a null data pointer, so its first element must not be touched.
  if (n == 0) {
    seq_ = GEOSCoordSeq_create_r(ctx.get(), 0, 2);
  } else {
    // The two zeros say that the buffer holds neither Z nor M values.
    seq_ = GEOSCoordSeq_copyFromBuffer_r(ctx.get(), &points.data()->x, n, 0, 0);
  }
  if (!seq_) ctx.fail("cannot create a coordinate sequence");
}

CoordSeq::~CoordSeq() {
  if (seq_) GEOSCoordSeq_destroy_r(ctx_->get(), seq_);
}

// The source is left null, which its destructor and size() both accept.
CoordSeq::CoordSeq(CoordSeq&& other) noexcept : ctx_(other.ctx_), seq_(other.seq_) { other.seq_ = nullptr; }

CoordSeq& CoordSeq::operator=(CoordSeq&& other) noexcept {
  if (this != &other) {
    // The old sequence must be freed with the old context, before ctx_ is overwritten. The
    // self-assignment test keeps this from freeing the sequence that is about to be kept.
    if (seq_) GEOSCoordSeq_destroy_r(ctx_->get(), seq_);
    ctx_ = other.ctx_;
    seq_ = other.seq_;
    other.seq_ = nullptr;
  }
  return *this;
}

std::size_t CoordSeq::size() const {
  unsigned int n = 0;
  // Answers 0 for a released or moved-from object, and also when GEOS cannot tell the size; unlike
  // coords_of, it does not throw.
  if (!seq_ || !GEOSCoordSeq_getSize_r(ctx_->get(), seq_, &n)) return 0;
  return n;
}

GEOSCoordSequence* CoordSeq::release() {
  GEOSCoordSequence* s = seq_;
  // From here the caller owns the sequence and the destructor does nothing.
  seq_ = nullptr;
  return s;
}

std::vector<Point> coords_of(Context& ctx, const GEOSCoordSequence* seq) {
  unsigned int n = 0;
  if (!GEOSCoordSeq_getSize_r(ctx.get(), seq, &n)) ctx.fail("cannot read a coordinate sequence");
  std::vector<Point> out(n);
  if (n > 0 && !GEOSCoordSeq_copyToBuffer_r(ctx.get(), seq, &out.data()->x, 0, 0)) {
    ctx.fail("cannot read a coordinate sequence");
  }
  return out;
}

std::vector<Point> coords_of(Context& ctx, const GEOSGeometry* g) {
  // The sequence is borrowed from `g` and must not be destroyed here. Polygons and collections
  // have none of their own, so they end in the throw below.
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx.get(), g);
  if (!seq) ctx.fail("geometry has no coordinate sequence");
  return coords_of(ctx, seq);
}

// ---- Geometry ----

Geometry::Geometry(Context& ctx, GEOSGeometry* g, std::string_view what) : geom_(g, Deleter{ctx.get()}) {
  // The one null check for the functions that build geometries, which is why they pass GEOS's
  // result in untested. unique_ptr does not call its deleter on null, so nothing is destroyed on
  // this path.
  if (!g) ctx.fail(what);
}

// ---- PreparedGeometry ----

PreparedGeometry::PreparedGeometry(Context& ctx, const GEOSGeometry* base)
    : ctx_(&ctx), prepared_(GEOSPrepare_r(ctx.get(), base)) {
  // When this throws the destructor does not run, so a null handle never reaches
  // GEOSPreparedGeom_destroy_r.
  if (!prepared_) ctx.fail("cannot prepare geometry");
}

PreparedGeometry::~PreparedGeometry() { GEOSPreparedGeom_destroy_r(ctx_->get(), prepared_); }

bool PreparedGeometry::contains(const GEOSGeometry* other) const {
  return predicate(*ctx_, GEOSPreparedContains_r(ctx_->get(), prepared_, other), "contains failed");
}

bool PreparedGeometry::covers(const GEOSGeometry* other) const {
  return predicate(*ctx_, GEOSPreparedCovers_r(ctx_->get(), prepared_, other), "covers failed");
}

bool PreparedGeometry::intersects(const GEOSGeometry* other) const {
  return predicate(*ctx_, GEOSPreparedIntersects_r(ctx_->get(), prepared_, other), "intersects failed");
}

// ---- Constructors ----

Geometry make_point(Context& ctx, double x, double y) {
  return Geometry(ctx, GEOSGeom_createPointFromXY_r(ctx.get(), x, y), "cannot create a point");
}

Geometry make_line_string(Context& ctx, std::span<const Point> points) {
  // Owns the copied points until release() hands them to GEOS in the next statement.
  CoordSeq seq(ctx, points);
  return Geometry(ctx, GEOSGeom_createLineString_r(ctx.get(), seq.release()), "cannot create a line string");
}

Geometry make_linear_ring(Context& ctx, std::span<const Point> points) {
  CoordSeq seq(ctx, points);
  // GEOS takes the sequence over even when it refuses it.
  return Geometry(ctx, GEOSGeom_createLinearRing_r(ctx.get(), seq.release()), "cannot create a linear ring");
}

Geometry make_polygon(Context& ctx, std::span<const Point> shell, const std::vector<std::vector<Point>>& holes) {
  Geometry outer = make_linear_ring(ctx, shell);
  // The rings stay in owning wrappers until all are built, so a hole that GEOS refuses still frees
  // the shell and the earlier holes.
  std::vector<Geometry> inner;
  inner.reserve(holes.size());
  for (const auto& h : holes) inner.push_back(make_linear_ring(ctx, h));
  std::vector<GEOSGeometry*> inner_raw;
  // Reserving first means the push_backs below cannot allocate, and so cannot throw, while
  // released rings have no owner.
  inner_raw.reserve(inner.size());
  for (auto& g : inner) inner_raw.push_back(g.release());
  // The polygon takes the rings over, also when it fails.
  return Geometry(ctx,
                  GEOSGeom_createPolygon_r(ctx.get(), outer.release(), inner_raw.data(),
                                           checked_size(inner_raw.size())),
                  "cannot create a polygon");
}

// ---- Facts ----

bool is_valid(Context& ctx, const GEOSGeometry* g) {
  return predicate(ctx, GEOSisValid_r(ctx.get(), g), "validity test failed");
}

std::string is_valid_reason(Context& ctx, const GEOSGeometry* g) {
  // GEOS allocates this text and the caller has to return it through GEOSFree_r, so it is copied
  // first.
  char* reason = GEOSisValidReason_r(ctx.get(), g);
  if (!reason) ctx.fail("validity test failed");
  std::string out(reason);
  GEOSFree_r(ctx.get(), reason);
  return out;
}

bool is_empty(Context& ctx, const GEOSGeometry* g) {
  return predicate(ctx, GEOSisEmpty_r(ctx.get(), g), "emptiness test failed");
}

int type_id(Context& ctx, const GEOSGeometry* g) {
  int id = GEOSGeomTypeId_r(ctx.get(), g);
  // GEOS type numbers start at 0 for a point, so only a negative value means failure.
  if (id < 0) ctx.fail("cannot read the geometry type");
  return id;
}

std::string type_name(Context& ctx, const GEOSGeometry* g) {
  char* name = GEOSGeomType_r(ctx.get(), g);
  if (!name) ctx.fail("cannot read the geometry type");
  std::string out(name);
  GEOSFree_r(ctx.get(), name);
  return out;
}

double area(Context& ctx, const GEOSGeometry* g) {
  double a = 0.0;
  if (!GEOSArea_r(ctx.get(), g, &a)) ctx.fail("cannot compute the area");
  return a;
}

double length(Context& ctx, const GEOSGeometry* g) {
  double l = 0.0;
  if (!GEOSLength_r(ctx.get(), g, &l)) ctx.fail("cannot compute the length");
  return l;
}

Box bounds(Context& ctx, const GEOSGeometry* g) {
  // GEOS has reported no error here, so the exception is made directly instead of through fail.
  if (is_empty(ctx, g)) throw GeosError("an empty geometry has no bounds");
  Box b{};
  if (!GEOSGeom_getXMin_r(ctx.get(), g, &b.min_x) || !GEOSGeom_getYMin_r(ctx.get(), g, &b.min_y) ||
      !GEOSGeom_getXMax_r(ctx.get(), g, &b.max_x) || !GEOSGeom_getYMax_r(ctx.get(), g, &b.max_y)) {
    ctx.fail("cannot compute the bounds");
  }
  return b;
}

int num_geometries(Context& ctx, const GEOSGeometry* g) {
  int n = GEOSGetNumGeometries_r(ctx.get(), g);
  if (n < 0) ctx.fail("cannot count the parts");
  return n;
}

const GEOSGeometry* geometry_n(Context& ctx, const GEOSGeometry* g, int n) {
  const GEOSGeometry* part = GEOSGetGeometryN_r(ctx.get(), g, n);
  if (!part) ctx.fail("no such part");
  return part;
}

const GEOSGeometry* exterior_ring(Context& ctx, const GEOSGeometry* polygon) {
  // Tested up front so that a wrong type gives the same clear message in all three ring functions.
  if (type_id(ctx, polygon) != GEOS_POLYGON) throw GeosError("geometry is not a polygon");
  const GEOSGeometry* ring = GEOSGetExteriorRing_r(ctx.get(), polygon);
  if (!ring) ctx.fail("polygon has no exterior ring");
  return ring;
}

int num_interior_rings(Context& ctx, const GEOSGeometry* polygon) {
  if (type_id(ctx, polygon) != GEOS_POLYGON) throw GeosError("geometry is not a polygon");
  int n = GEOSGetNumInteriorRings_r(ctx.get(), polygon);
  if (n < 0) ctx.fail("cannot count the interior rings");
  return n;
}

const GEOSGeometry* interior_ring_n(Context& ctx, const GEOSGeometry* polygon, int n) {
  if (type_id(ctx, polygon) != GEOS_POLYGON) throw GeosError("geometry is not a polygon");
  const GEOSGeometry* ring = GEOSGetInteriorRingN_r(ctx.get(), polygon, n);
  if (!ring) ctx.fail("no such interior ring");
  return ring;
}

// ---- Operations ----

Geometry clone(Context& ctx, const GEOSGeometry* g) {
  return Geometry(ctx, GEOSGeom_clone_r(ctx.get(), g), "cannot copy geometry");
}

// A negative distance shrinks a polygon and may leave it empty; that is a valid result and not a
// failure, so callers that need an area should test is_empty.
Geometry buffer(Context& ctx, const GEOSGeometry* g, double distance, const BufferStyle& style) {
  return Geometry(ctx,
                  GEOSBufferWithStyle_r(ctx.get(), g, distance, style.quadrant_segments,
                                        static_cast<int>(style.cap), static_cast<int>(style.join),
                                        style.mitre_limit),
                  "buffer failed");
}

Geometry make_valid(Context& ctx, const GEOSGeometry* g) {
  return Geometry(ctx, GEOSMakeValid_r(ctx.get(), g), "make valid failed");
}

Geometry simplify_preserve_topology(Context& ctx, const GEOSGeometry* g, double tolerance) {
  return Geometry(ctx, GEOSTopologyPreserveSimplify_r(ctx.get(), g, tolerance), "simplify failed");
}

Geometry simplify(Context& ctx, const GEOSGeometry* g, double tolerance) {
  return Geometry(ctx, GEOSSimplify_r(ctx.get(), g, tolerance), "simplify failed");
}

// Merges the members of one collection with each other, where intersection and difference take two
// separate operands.
Geometry unary_union(Context& ctx, const GEOSGeometry* g) {
  return Geometry(ctx, GEOSUnaryUnion_r(ctx.get(), g), "union failed");
}

Geometry intersection(Context& ctx, const GEOSGeometry* a, const GEOSGeometry* b) {
  return Geometry(ctx, GEOSIntersection_r(ctx.get(), a, b), "intersection failed");
}

Geometry difference(Context& ctx, const GEOSGeometry* a, const GEOSGeometry* b) {
  return Geometry(ctx, GEOSDifference_r(ctx.get(), a, b), "difference failed");
}

const GEOSGeometry* largest_part(Context& ctx, const GEOSGeometry* g) {
  switch (type_id(ctx, g)) {
    case GEOS_MULTIPOINT:
    case GEOS_MULTILINESTRING:
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION:
      break;
    default:
      // A single geometry is returned even when it is empty, so null can only come from a
      // collection.
      return g;
  }
  const int n = num_geometries(ctx, g);
  const GEOSGeometry* best = nullptr;
  double best_area = 0.0;
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = geometry_n(ctx, g, i);
    const double a = area(ctx, part);
    // The null test takes the first part even if its area is 0, as with lines or points. The
    // strict comparison keeps the earlier of equals: areas 3, 5, 5 select the second part.
    if (!best || a > best_area) {
      best = part;
      best_area = a;
    }
  }
  return best;
}

}  // namespace quorvane::geos
