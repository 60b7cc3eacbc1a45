#pragma once
// Simplification of closed integer paths, which Clipper 1 lacks: vertices that
// lie within epsilon of the line through their two neighbours are removed,
// nearest first, until every vertex left stands at least epsilon off it.
#include <polyclipping/clipper.hpp>

namespace nfp {

// The simplified path; empty when fewer than three vertices would be left.
ClipperLib::Path simplifyPath(const ClipperLib::Path& path, double epsilon);

// simplifyPath of every path, in order (empty results stay in place).
ClipperLib::Paths simplifyPaths(const ClipperLib::Paths& paths, double epsilon);

}  // namespace nfp
