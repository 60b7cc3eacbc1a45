/*
 * Thins closed integer paths with a min-heap of vertices keyed by their distance from the line
 * through their current neighbours. The ring is a linked list held in two index arrays, so a
 * removal only relinks two entries. Heap entries are never updated in place: a version number per
 * vertex marks the outdated ones.
 */
#include "path_simplify.hpp"

#include <queue>
#include <vector>

namespace nfp {

namespace {

// Squared distance from p to the line through a and b (to a when a == b).
double lineDistanceSquared(const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& a,
                           const ClipperLib::IntPoint& b) {
    // Subtracting as integers first keeps the exact offset between close points that lie far from
    // the origin.
    const double dx = static_cast<double>(b.X - a.X);
    const double dy = static_cast<double>(b.Y - a.Y);
    const double px = static_cast<double>(p.X - a.X);
    const double py = static_cast<double>(p.Y - a.Y);
    const double lengthSquared = dx * dx + dy * dy;
    if (lengthSquared == 0.0) return px * px + py * py;
    const double cross = px * dy - py * dx;
    return cross * cross / lengthSquared;
}

struct Candidate {
    double distanceSquared;
    std::size_t index;
    unsigned version;
    bool operator>(const Candidate& other) const {
        // Equal distances go to the lower index, so the order of removal is deterministic.
        if (distanceSquared != other.distanceSquared) return distanceSquared > other.distanceSquared;
        return index > other.index;
    }
};

}  // namespace

ClipperLib::Path simplifyPath(const ClipperLib::Path& path, double epsilon) {
    const std::size_t n = path.size();
    if (n < 3) return {};
    const double limit = epsilon * epsilon;
    std::vector<std::size_t> prev(n), next(n);
    std::vector<unsigned> version(n, 0);
    std::vector<bool> removed(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    auto push = [&](std::size_t i) {
        const double d = lineDistanceSquared(path[i], path[prev[i]], path[next[i]]);
        // The comparison is strict: a vertex exactly epsilon away stays.
        if (d < limit) heap.push({d, i, version[i]});
    };
    for (std::size_t i = 0; i < n; ++i) push(i);
    std::size_t left = n;
    while (!heap.empty() && left >= 3) {
        const Candidate c = heap.top();
        heap.pop();
        // An entry is stale once its vertex is gone or a neighbour of it was removed after the
        // push.
        if (removed[c.index] || c.version != version[c.index]) continue;
        removed[c.index] = true;
        --left;
        const std::size_t p = prev[c.index];
        const std::size_t q = next[c.index];
        next[p] = q;
        prev[q] = p;
        // The versions must rise before the pushes below, which record the new number.
        ++version[p];
        ++version[q];
        push(p);
        push(q);
    }
    if (left < 3) return {};
    ClipperLib::Path out;
    out.reserve(left);
    for (std::size_t i = 0; i < n; ++i) {
        if (!removed[i]) out.push_back(path[i]);
    }
    return out;
}

ClipperLib::Paths simplifyPaths(const ClipperLib::Paths& paths, double epsilon) {
    ClipperLib::Paths out;
    out.reserve(paths.size());
    for (const ClipperLib::Path& path : paths) out.push_back(simplifyPath(path, epsilon));
    return out;
}

}  // namespace nfp
