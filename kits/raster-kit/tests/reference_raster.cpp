/*
 * Draws a prepared mesh one triangle at a time into a pixel surface. The entry point clamps the
 * clip to the surface, builds a job per triangle and picks a kernel kind from whether its uvs and
 * colours are uniform. Triangles then go through setup, which snaps the corners to the subpixel
 * grid and yields edges, a pixel box and edge values at the first pixel centre. From those, colour
 * and uv planes are derived and stepped along the box while each pixel is tested on its own.
 * Recognised rectangle pairs skip setup and are filled or sampled over a rounded box.
 */
#include "reference_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "pcm-core/numeric.hpp"

namespace raster_kit::test_support {
namespace {

// Both ends of the int64 range are accepted. setup relies on this before values are narrowed from
// 128 bits.
bool fits64(pcm_core::i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// Floor division by a power of two, as an arithmetic shift does it.
pcm_core::i128 floor_div(pcm_core::i128 a, pcm_core::i128 b) {
  pcm_core::i128 q = a / b;
  // Integer division truncates towards zero, so an inexact quotient with operands of opposite sign
  // is one too high: -3 / 4 gives 0 and is lowered to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A directed line from a to b. at() is the cross product of b - a and p - a: zero on the line and
// positive on the inner side, given the winding that setup accepts. The bias of 0 or -1 decides
// who owns a centre lying exactly on the line.
struct Edge {
  pcm_core::i128 xa, ya, xb, yb;
  int bias;
  pcm_core::i128 at(pcm_core::i128 px, pcm_core::i128 py) const {
    return (px - xa) * (ya - yb) + (py - ya) * (xb - xa);
  }
};

// Result of setup, in subpixel units except for the box, which is in pixels and half open. start
// holds the three edge values, without bias, at the centre of pixel (bx0, by0). xstep and ystep
// are their changes for one pixel right and one pixel down.
struct Setup {
  std::int64_t bx0, by0, bx1, by1;
  float inv;
  Edge e[3];
  pcm_core::i128 start[3], xstep[3], ystep[3];
  pcm_core::i128 units, half;
};

// Returns nothing when the triangle is to be dropped: a non-finite or too large coordinate, an
// area that is not positive, an empty box after clipping, or an edge quantity beyond 64 bits.
std::optional<Setup> setup(const RasterJob& job, SubpixelGrid grid) {
  Setup s{};
  s.units = grid == SubpixelGrid::Fine ? 256 : 4;
  s.half = s.units / 2;
  pcm_core::i128 p[3][2];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float f = job.positions[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
      if (!std::isfinite(f)) return std::nullopt;
      const double d = static_cast<double>(f) * static_cast<double>(s.units);
      // The limit is 2^52, so coordinate differences stay within 2^53 and their products within
      // 2^106, which leaves room in 128 bits for the sums below.
      if (std::fabs(d) > 4503599627370496.0) return std::nullopt;
      // Snapping drops the fraction towards zero: with 256 units, 1.3 becomes 332 and -1.3 becomes
      // -332.
      p[i][c] = static_cast<pcm_core::i128>(std::trunc(d));
    }
  }
  // Twice the signed area. Corners (0,0), (4,0), (0,4) give 16; swapping two of them gives -16, so
  // the opposite winding is dropped together with degenerate triangles.
  const pcm_core::i128 area =
      (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  if (area <= 0) return std::nullopt;
  std::int64_t b[4];
  for (int c = 0; c < 2; ++c) {
    const pcm_core::i128 lo = std::min({p[0][c], p[1][c], p[2][c]});
    const pcm_core::i128 hi = std::max({p[0][c], p[1][c], p[2][c]});
    // The low bound may include one column or row too many, which covered() rejects; the high
    // bound is exclusive. With 4 units per pixel, lo = 5 and hi = 14 give b0 = 0 and b1 = 4: the
    // centres are 2, 6, 10 and 14, and the first is outside.
    pcm_core::i128 b0 = floor_div(lo - s.half, s.units), b1 = floor_div(hi + s.half, s.units);
    const pcm_core::i128 c0 = job.clip[static_cast<std::size_t>(c)],
                         c1 = job.clip[static_cast<std::size_t>(c + 2)];
    // Clamping both bounds into the clip makes them equal when the triangle lies wholly outside
    // it, and the size test then drops it.
    b0 = std::min(std::max(b0, c0), c1);
    b1 = std::min(std::max(b1, c0), c1);
    if (b1 - b0 <= 0) return std::nullopt;
    b[c] = static_cast<std::int64_t>(b0);
    b[c + 2] = static_cast<std::int64_t>(b1);
  }
  s.bx0 = b[0], s.by0 = b[1], s.bx1 = b[2], s.by1 = b[3];
  s.inv = 1.0f / static_cast<float>(area);
  if (s.inv == 0.0f || std::isinf(s.inv)) return std::nullopt;
  const pcm_core::i128 sx = pcm_core::i128{s.bx0} * s.units + s.half,
                       sy = pcm_core::i128{s.by0} * s.units + s.half;
  const pcm_core::i128 bw = std::max<pcm_core::i128>(1, s.bx1 - s.bx0),
                       bh = std::max<pcm_core::i128>(1, s.by1 - s.by0);
  if (!fits64(sx) || !fits64(sy)) return std::nullopt;
  // Edge k runs between the two corners other than k, so its value divided by the area is the
  // weight of corner k. plane_at depends on this numbering.
  for (int k = 0; k < 3; ++k) {
    const pcm_core::i128* a = p[(k + 1) % 3];
    const pcm_core::i128* bb = p[(k + 2) % 3];
    Edge& e = s.e[k];
    // Edges that run towards larger y, or level towards smaller x, own their centres; the others
    // get -1, which turns a value of 0 into a miss. For (0,0), (4,0), (0,4) the slanted edge is
    // owned and the top and left ones are not. A neighbour of the same winding runs a shared edge
    // the other way, so just one of the two draws a centre on it.
    e = Edge{a[0], a[1], bb[0], bb[1], (a[1] < bb[1] || (a[1] == bb[1] && bb[0] < a[0])) ? 0 : -1};
    // Every quantity the edge computation forms must fit in 64 bits.
    const pcm_core::i128 dy = e.ya - e.yb, dx = e.xb - e.xa, px = sx - e.xa, py = sy - e.ya;
    const pcm_core::i128 t0 = px * dy, t1 = py * dx;
    const pcm_core::i128 xs = s.units * dy, ys = s.units * dx;
    const pcm_core::i128 value = t0 + t1;
    // The changes across the whole box. Since the edge value is linear, lo and hi bound it
    // everywhere in the box, and the extra -1 in lo leaves room for the bias.
    const pcm_core::i128 xw = xs * bw, yh = ys * bh;
    const pcm_core::i128 lo =
        value + std::min<pcm_core::i128>(xw, 0) + std::min<pcm_core::i128>(yh, 0) - 1;
    const pcm_core::i128 hi =
        value + std::max<pcm_core::i128>(xw, 0) + std::max<pcm_core::i128>(yh, 0);
    for (const pcm_core::i128 v : {dy, dx, px, py, t0, t1, xs, ys, value, xw, yh, lo, hi}) {
      if (!fits64(v)) return std::nullopt;
    }
    s.start[k] = value;
    s.xstep[k] = xs;
    s.ystep[k] = ys;
  }
  return s;
}

// Evaluates the edges afresh at the pixel centre instead of stepping start, so the answer for one
// pixel does not depend on any other.
bool covered(const Setup& s, std::int64_t x, std::int64_t y) {
  const pcm_core::i128 cx = pcm_core::i128{x} * s.units + s.half,
                       cy = pcm_core::i128{y} * s.units + s.half;
  for (const Edge& e : s.e) {
    if (e.at(cx, cy) + e.bias < 0) return false;
  }
  return true;
}

// Blends three corner values at a point given by its first two edge values. The casts to int64
// lose nothing, because setup has bounded these values over the box.
Vec4 plane_at(const std::array<Vec4, 3>& a, pcm_core::i128 e0, pcm_core::i128 e1, float inv) {
  const float w0 = static_cast<float>(static_cast<std::int64_t>(e0)) * inv;
  const float w1 = static_cast<float>(static_cast<std::int64_t>(e1)) * inv;
  // The third weight is what remains of 1, not the third edge value times inv. Float addition is
  // not associative, so regrouping this or the sum below could change the last bits of a colour.
  const float w2 = (1.0f - w0) - w1;
  Vec4 r{};
  for (std::size_t c = 0; c < 4; ++c) r[c] = (w0 * a[0][c] + w1 * a[1][c]) + w2 * a[2][c];
  return r;
}

struct Plane {
  Vec4 start, dx, dy;
};

// The steps are differences between two evaluated points, so they carry the rounding of plane_at.
// Computing gradients directly from the corners could give slightly different floats.
Plane plane(const std::array<Vec4, 3>& a, const Setup& s) {
  Plane p;
  p.start = plane_at(a, s.start[0], s.start[1], s.inv);
  const Vec4 r = plane_at(a, s.start[0] + s.xstep[0], s.start[1] + s.xstep[1], s.inv);
  const Vec4 d = plane_at(a, s.start[0] + s.ystep[0], s.start[1] + s.ystep[1], s.inv);
  for (std::size_t c = 0; c < 4; ++c) {
    p.dx[c] = r[c] - p.start[c];
    p.dy[c] = d[c] - p.start[c];
  }
  return p;
}

// Channel c lands at bit 8 * c, so channel 3, the alpha, is the top byte.
std::uint32_t bytes_of(const Vec4& v) {
  std::uint32_t r = 0;
  for (unsigned c = 0; c < 4; ++c) r |= std::uint32_t{unit_to_byte(v[c])} << (8 * c);
  return r;
}

// The job's clip must lie inside the surface, as pixels are indexed without a further check. The
// caller must also have filled the job fields its kind reads: solid, texel or colour.
void reference_triangle(PixelSurface& surface, SubpixelGrid grid, const RasterJob& job, KernelKind kind,
                        const RasterTexture& tex) {
  const auto s = setup(job, grid);
  if (!s) return;
  // The uvs are padded with zeros to four lanes so that the colour code can interpolate them too.
  const std::array<Vec4, 3> uvs{Vec4{job.uvs[0][0], job.uvs[0][1], 0, 0},
                                Vec4{job.uvs[1][0], job.uvs[1][1], 0, 0},
                                Vec4{job.uvs[2][0], job.uvs[2][1], 0, 0}};
  const Plane col = plane(job.colours, *s);
  const Plane uv = plane(uvs, *s);
  // These hold the values at the box's left column for the current row.
  Vec4 col_row = col.start, uv_row = uv.start;
  for (std::int64_t y = s->by0; y < s->by1; ++y) {
    std::int64_t first = -1;
    Vec4 cv{}, uvv{};
    bool ended = false;
    for (std::int64_t x = s->bx0; x < s->bx1; ++x) {
      if (!covered(*s, x, y)) {
        // A gap after the first covered pixel closes the run, and a covered pixel beyond it would
        // contradict convexity.
        if (first >= 0) ended = true;
        continue;
      }
      if (ended) std::abort();  // a convex triangle covers one run per row
      // The first covered pixel is reached with one multiplication from the left column, later
      // ones by adding dx. With bx0 = 2 and a run starting at x = 5, off is 3. Multiplying for
      // each pixel would round differently.
      if (first < 0) {
        first = x;
        const float off = static_cast<float>(x - s->bx0);
        for (std::size_t c = 0; c < 4; ++c) {
          cv[c] = col.dx[c] * off + col_row[c];
          uvv[c] = uv.dx[c] * off + uv_row[c];
        }
      }
      // d is both the destination and, for the blending kinds, the background that is read.
      std::uint32_t& d = surface.pixels[static_cast<std::size_t>(y) * surface.width +
                                        static_cast<std::size_t>(x)];
      switch (kind) {
        case KernelKind::SolidOpaque: d = job.solid; break;
        case KernelKind::SolidBlend: d = blend_over(job.solid, d); break;
        case KernelKind::GouraudOpaque: d = modulate(job.texel, bytes_of(cv)); break;
        case KernelKind::GouraudBlend: d = blend_over(modulate(job.texel, bytes_of(cv)), d); break;
        case KernelKind::TexturedUniform:
          d = blend_over(modulate(sample_texture(tex, uvv[0], uvv[1]), job.colour), d);
          break;
        default:
          d = blend_over(modulate(sample_texture(tex, uvv[0], uvv[1]), bytes_of(cv)), d);
          break;
      }
      for (std::size_t c = 0; c < 4; ++c) {
        cv[c] += col.dx[c];
        uvv[c] += uv.dx[c];
      }
    }
    // Runs for rows without a covered pixel too, otherwise the rows below would take their values
    // from the wrong height.
    for (std::size_t c = 0; c < 4; ++c) {
      col_row[c] += col.dy[c];
      uv_row[c] += uv.dy[c];
    }
  }
}

// A bound at 2.5 becomes 3. Both sides of a box are rounded this way and the range is half open,
// so boxes that share a bound neither overlap nor leave a gap.
std::int64_t round_edge(float v) { return pcm_core::saturate_cast<std::int64_t>(v + 0.5f); }

// Draws two triangles as one box. It reads the first triangle's three uvs and puts the smallest u
// at the left and the smallest v at the top, so the caller must have recognised the pair
// beforehand.
void rect(PixelSurface& surface, const RasterJob& job, KernelKind kind, const RasterTexture& tex) {
  for (float v : job.box) {
    if (!std::isfinite(v)) return;
  }
  const std::int64_t c0 = std::max(job.clip[0], round_edge(job.box[0]));
  const std::int64_t c1 = std::min(job.clip[2], round_edge(job.box[2]));
  const std::int64_t r0 = std::max(job.clip[1], round_edge(job.box[1]));
  const std::int64_t r1 = std::min(job.clip[3], round_edge(job.box[3]));
  // Past this point the box has a positive width and height, so the divisions by them below cannot
  // be by zero.
  if (c0 >= c1 || r0 >= r1) return;
  const auto at = [&](std::int64_t x, std::int64_t y) -> std::uint32_t& {
    return surface.pixels[static_cast<std::size_t>(y) * surface.width + static_cast<std::size_t>(x)];
  };
  if (kind != KernelKind::RectTextured) {
    for (std::int64_t y = r0; y < r1; ++y) {
      for (std::int64_t x = c0; x < c1; ++x) {
        at(x, y) = kind == KernelKind::RectSolidOpaque ? job.solid : blend_over(job.solid, at(x, y));
      }
    }
    return;
  }
  // fmin and fmax return the other operand when one is NaN, so a single NaN uv does not spread
  // into the range.
  const auto fmin3 = [](float a, float b, float c) { return std::fmin(std::fmin(a, b), c); };
  const auto fmax3 = [](float a, float b, float c) { return std::fmax(std::fmax(a, b), c); };
  const float umin = fmin3(job.uvs[0][0], job.uvs[1][0], job.uvs[2][0]);
  const float umax = fmax3(job.uvs[0][0], job.uvs[1][0], job.uvs[2][0]);
  const float vmin = fmin3(job.uvs[0][1], job.uvs[1][1], job.uvs[2][1]);
  const float vmax = fmax3(job.uvs[0][1], job.uvs[1][1], job.uvs[2][1]);
  const float su = (umax - umin) / (job.box[2] - job.box[0]);
  const float sv = (vmax - vmin) / (job.box[3] - job.box[1]);
  // The uv at the centre of the first drawn pixel: half a step, plus the steps cut off by the
  // clip. With umin = 0, su = 0.125, box[0] = 10 and c0 = 14 it is 0.0625 + 0.5 = 0.5625. If
  // rounding put c0 left of the box, fmax holds the offset at 0.
  const float ustart = su * 0.5f + (umin + std::fmax(static_cast<float>(c0) - job.box[0], 0.0f) * su);
  const float vstart = sv * 0.5f + (vmin + std::fmax(static_cast<float>(r0) - job.box[1], 0.0f) * sv);
  const float W = tex.width_f, H = tex.height_f;
  const float tx = W * ustart, ty = H * vstart, kx = su * W, ky = sv * H;
  const auto ok = [](float v) { return std::isfinite(v) && v >= 0.0f; };
  const std::int64_t cols = c1 - c0, rows = r1 - r0;
  // Direct copying needs about one texel per pixel on both axes, and the drift over the run plus
  // the distance from a texel centre must stay below 0.01. With kx = 1.0001 and 51 columns the
  // drift is 0.005, so tx = 3.504 passes and tx = 3.506 does not.
  bool direct = ok(tx) && ok(ty) && ok(W * umax) && ok(H * vmax) && std::isfinite(kx) &&
                std::isfinite(ky) && std::fabs(kx - 1.0f) < 0.01f && std::fabs(ky - 1.0f) < 0.01f &&
                std::fabs(kx - 1.0f) * static_cast<float>(cols - 1) + std::fabs(tx - std::floor(tx) - 0.5f) < 0.01f &&
                std::fabs(ky - 1.0f) * static_cast<float>(rows - 1) + std::fabs(ty - std::floor(ty) - 0.5f) < 0.01f;
  if (direct) {
    // tx, ty are finite and small here (the kx test bounds them by the texture size).
    const double ox = std::floor(static_cast<double>(tx)), oy = std::floor(static_cast<double>(ty));
    // The whole block must lie inside the texture, since the copy reads texels without wrapping.
    // Otherwise control falls through to the sampling loop.
    direct = ox + static_cast<double>(cols) <= static_cast<double>(tex.width) &&
             oy + static_cast<double>(rows) <= static_cast<double>(tex.height);
    if (direct) {
      const auto x0 = static_cast<std::size_t>(ox), y0 = static_cast<std::size_t>(oy);
      for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < cols; ++j) {
          const std::uint32_t t = tex.pixels[(y0 + static_cast<std::size_t>(i)) * tex.width + x0 +
                                             static_cast<std::size_t>(j)];
          at(c0 + j, r0 + i) = blend_over(modulate(t, job.colour), at(c0 + j, r0 + i));
        }
      }
      return;
    }
  }
  // u restarts at ustart in each row and grows by repeated addition, as v does down the rows, so
  // rounding builds up in a fixed order.
  float v = vstart;
  for (std::int64_t y = r0; y < r1; ++y) {
    float u = ustart;
    for (std::int64_t x = c0; x < c1; ++x) {
      at(x, y) = blend_over(modulate(sample_texture(tex, u, v), job.colour), at(x, y));
      u += su;
    }
    v += sv;
  }
}

}  // namespace

// Draws nothing when the mesh names a texture that the map does not hold. Triangles are blended in
// index order, so later ones lie over earlier ones.
void reference_rasterize_mesh(SubpixelGrid grid, const TextureMap& textures,
                              PixelSurface& surface, const Vec4& clip, const PreparedMesh& mesh,
                              bool classification, const Vec2& translation, bool rect_pairing) {
  if (mesh.vertices.empty() || mesh.indices.empty() || textures.empty()) return;
  const auto found = textures.find(mesh.texture);
  if (found == textures.end()) return;
  const RasterTexture& tex = found->second;
  const auto clamp = [](std::int64_t v, std::uint64_t size) {
    return std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(size));
  };
  // The upper ends are rounded up, so a partly clipped last pixel is kept: 20.2 gives 21. Clamping
  // to the surface keeps later pixel indices in range.
  const std::int64_t x0 = clamp(pcm_core::saturate_cast<std::int64_t>(clip[0]), surface.width);
  const std::int64_t y0 = clamp(pcm_core::saturate_cast<std::int64_t>(clip[1]), surface.height);
  const std::int64_t x1 = clamp(pcm_core::saturate_cast<std::int64_t>(std::ceil(clip[2])), surface.width);
  const std::int64_t y1 = clamp(pcm_core::saturate_cast<std::int64_t>(std::ceil(clip[3])), surface.height);
  if (!(x1 > x0 && y1 > y0)) return;

  // Works on a copy, so the translation moves the positions and leaves the mesh as it was.
  const auto vertex = [&](std::size_t i) {
    MeshVertex v = mesh.vertices[mesh.indices[i]];
    v.x += translation[0];
    v.y += translation[1];
    return v;
  };
  // The step is taken inside the body, 3 or 6 indices at a time. The index count must be a
  // multiple of three, as a triple is read whole.
  for (std::size_t i = 0; i < mesh.indices.size();) {
    const std::array<MeshVertex, 3> t{vertex(i), vertex(i + 1), vertex(i + 2)};
    RasterJob job;
    bool finite = true;
    for (const MeshVertex& v : t) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
    job.box = {std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y}),
               std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y})};
    // Tested before the job is used, because the box means nothing with NaN corners. Triangles
    // with no width or height are skipped alone, so the next one is still considered.
    if (!finite || job.box[0] >= job.box[2] || job.box[1] >= job.box[3]) {
      i += 3;
      continue;
    }
    job.clip = {x0, y0, x1, y1};
    for (std::size_t n = 0; n < 3; ++n) {
      for (unsigned c = 0; c < 4; ++c) {
        job.colours[n][c] = static_cast<float>(channel(t[n].colour, c)) / 255.0f;
      }
      job.positions[n] = {t[n].x, t[n].y};
      job.uvs[n] = {t[n].u, t[n].v};
    }
    job.colour = t[0].colour;
    if (!classification) {
      reference_triangle(surface, grid, job, KernelKind::General, tex);
      i += 3;
      continue;
    }
    const bool uv_equal = t[1].u == t[0].u && t[1].v == t[0].v && t[2].u == t[0].u && t[2].v == t[0].v;
    const bool one = t[1].colour == t[0].colour && t[2].colour == t[0].colour;
    if (uv_equal) job.texel = sample_texture(tex, t[0].u, t[0].v);
    // The length test has to come before the three further vertex reads, and short-circuiting
    // guarantees that it does.
    const bool pair = one && rect_pairing && i + 6 <= mesh.indices.size() &&
                      is_rect_pair(t, {vertex(i + 3), vertex(i + 4), vertex(i + 5)}, job.box);
    if (uv_equal && one) {
      for (unsigned c = 0; c < 4; ++c) {
        const float f = (static_cast<float>(channel(job.texel, c)) / 255.0f) *
                        (static_cast<float>(channel(job.colour, c)) / 255.0f);
        job.solid |= std::uint32_t{unit_to_byte(f)} << (8 * c);
      }
    }
    const bool solid_opaque = (job.solid >> 24) == 255;
    if (!uv_equal && !one) {
      reference_triangle(surface, grid, job, KernelKind::General, tex);
    } else if (!uv_equal) {
      if (pair) rect(surface, job, KernelKind::RectTextured, tex);
      else reference_triangle(surface, grid, job, KernelKind::TexturedUniform, tex);
    } else if (!one) {
      // With alpha 255 in the texel and at the three corners nothing shows through, so the
      // destination need not be read. One lower corner would make part of the triangle
      // translucent.
      const bool opaque = (job.texel >> 24) == 255 && (t[0].colour >> 24) == 255 &&
                          (t[1].colour >> 24) == 255 && (t[2].colour >> 24) == 255;
      reference_triangle(surface, grid, job, opaque ? KernelKind::GouraudOpaque : KernelKind::GouraudBlend, tex);
    } else if (pair) {
      rect(surface, job, solid_opaque ? KernelKind::RectSolidOpaque : KernelKind::RectSolidBlend, tex);
    } else {
      reference_triangle(surface, grid, job, solid_opaque ? KernelKind::SolidOpaque : KernelKind::SolidBlend, tex);
    }
    // A pair has already been drawn with both its triangles, so its second one must be passed over
    // or it would be blended twice.
    i += pair ? 6 : 3;
  }
}

}  // namespace raster_kit::test_support
