/*
 * Splits a simple polygon into triangles by ear clipping: it repeatedly cuts off a convex corner
 * whose triangle contains no other point. triangulate_into does the work on a ring of point
 * indices and appends index triples to a flat list; triangulate_polygon wraps it and regroups
 * them.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "tessellate.hpp"
#include "ui-core/painter.hpp"

namespace ui_core {
namespace {

double cross(Vec2 o, Vec2 a, Vec2 b) {
  // Widened to double before subtracting, to limit rounding in the sign tests. Positive means o,
  // a, b turn counter-clockwise in this file's convention.
  return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
         (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

// Inside or on the edge of the counter-clockwise triangle abc.
bool in_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

}  // namespace

std::vector<std::array<std::uint32_t, 3>> triangulate_polygon(std::span<const Vec2> points) {
  std::vector<std::uint32_t> ring, flat;
  triangulate_into(points, ring, flat);
  std::vector<std::array<std::uint32_t, 3>> out;
  out.reserve(flat.size() / 3);
  for (std::size_t i = 0; i + 2 < flat.size(); i += 3) out.push_back({flat[i], flat[i + 1], flat[i + 2]});
  return out;
}

// The ring is scratch space and gets overwritten, while out is appended to. Fewer than three
// points or a non-finite one add nothing.
void triangulate_into(std::span<const Vec2> points, std::vector<std::uint32_t>& ring, std::vector<std::uint32_t>& out) {
  const std::size_t n = points.size();
  if (n < 3) return;
  for (const Vec2& p : points)
    if (!p.finite()) return;

  // Work counter-clockwise (in y-down coordinates the sign is only a convention).
  double area2 = 0;
  // Sums to twice the signed area: the unit square (0,0), (1,0), (1,1), (0,1) gives 2.
  for (std::size_t i = 0; i < n; ++i) area2 += cross({0, 0}, points[i], points[(i + 1) % n]);
  ring.resize(n);
  std::iota(ring.begin(), ring.end(), 0u);
  // Reverses the indices only, so triangles still refer to the caller's point order.
  if (area2 < 0) std::reverse(ring.begin(), ring.end());

  std::size_t guard = 0;
  std::size_t i = 0;
  // The guard counts corners passed in a row without a removal. It ends the loop on outlines with
  // no ear left, such as some self-crossing ones, keeping the triangles found so far.
  while (ring.size() > 3 && guard < 2 * ring.size() + 2) {
    const std::size_t m = ring.size();
    const std::uint32_t ia = ring[(i + m - 1) % m], ib = ring[i % m], ic = ring[(i + 1) % m];
    const Vec2 a = points[ia], b = points[ib], c = points[ic];
    const double turn = cross(a, b, c);
    bool ear = turn > 0;
    if (ear) {
      for (std::size_t k = 0; k < m && ear; ++k) {
        const std::uint32_t ip = ring[k];
        if (ip == ia || ip == ib || ip == ic) continue;
        const Vec2 p = points[ip];
        if (p == a || p == b || p == c) continue;  // a repeated point touches, it does not block
        if (in_triangle(p, a, b, c)) ear = false;
      }
    }
    if (ear || turn == 0) {
      if (ear) out.insert(out.end(), {ia, ib, ic});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i % m));  // a collinear point is dropped
      guard = 0;
      // After a removal i already names the next corner, so it only wraps at the end.
      if (i >= ring.size()) i = 0;
    } else {
      i = (i + 1) % m;
      ++guard;
    }
  }
  // Skipped when the guard stopped the loop early, and a flat last triangle is left out.
  if (ring.size() == 3 && cross(points[ring[0]], points[ring[1]], points[ring[2]]) > 0)
    out.insert(out.end(), {ring[0], ring[1], ring[2]});
}

}  // namespace ui_core
