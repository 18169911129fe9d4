/*
 * Draws an indexed triangle mesh into a pixel surface by choosing, for each triangle, the cheapest
 * fill kernel that suits its colours and texture coordinates. rasterize_mesh checks the indices,
 * finds the texture and clips to the surface, then refills one shared RasterJob per triangle and
 * hands it to a kernel from the chosen table. Two neighbouring triangles that form an axis-aligned
 * rectangle are drawn as one. A surface that arrives uncleared is zeroed lazily, so
 * ClearOnce::before has to run ahead of every kernel call.
 */
#include <bit>
#include <cmath>
#include <cstring>

#include "pcm-core/numeric.hpp"
#include "raster-kit/mesh_raster.hpp"
#include "texture/sample_inline.hpp"

namespace raster_kit {

const char* kernel_kind_name(KernelKind kind) {
  switch (kind) {
    case KernelKind::SolidOpaque: return "fill_solid_opaque";
    case KernelKind::SolidBlend: return "fill_solid_blend";
    case KernelKind::GouraudOpaque: return "fill_gouraud_opaque";
    case KernelKind::GouraudBlend: return "fill_gouraud_blend";
    case KernelKind::TexturedUniform: return "fill_textured_uniform";
    case KernelKind::General: return "fill_general";
    case KernelKind::RectSolidOpaque: return "fill_rect_solid_opaque";
    case KernelKind::RectSolidBlend: return "fill_rect_solid_blend";
    case KernelKind::RectTextured: return "fill_rect_textured";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

// Tests whether two triangles tile `box`, the bounds of the first, with one colour and a texture
// aligned to the axes. Comparisons are exact, so a NaN or a slightly displaced vertex in either
// triangle makes it false. The box must have width and height, or its minimum and maximum corners
// could not be told apart.
bool is_rect_pair(const std::array<MeshVertex, 3>& first, const std::array<MeshVertex, 3>& second,
                  const Vec4& box) {
  // The uv range comes from the first triangle alone; the second has to land on the same extremes.
  float umin = first[0].u, umax = first[0].u, vmin = first[0].v, vmax = first[0].v;
  for (std::size_t i = 1; i < 3; ++i) {
    umin = first[i].u < umin ? first[i].u : umin;
    umax = first[i].u > umax ? first[i].u : umax;
    vmin = first[i].v < vmin ? first[i].v : vmin;
    vmax = first[i].v > vmax ? first[i].v : vmax;
  }
  const std::uint32_t colour = first[0].colour;
  const auto corners = [&](const std::array<MeshVertex, 3>& tri, unsigned& set) {
    set = 0;
    for (const MeshVertex& p : tri) {
      const bool at_max_x = p.x == box[2];
      const bool at_max_y = p.y == box[3];
      if (!(p.x == box[0] || at_max_x) || !(p.y == box[1] || at_max_y)) return false;
      // u must grow with x and v with y, so mirrored or rotated texture mappings are refused.
      if (!(p.u == (at_max_x ? umax : umin)) || !(p.v == (at_max_y ? vmax : vmin))) return false;
      if (p.colour != colour) return false;
      // Corner number is 1 for maximum x plus 2 for maximum y, and each corner found sets its bit.
      set |= 1u << ((at_max_x ? 1 : 0) + (at_max_y ? 2 : 0));
    }
    return true;
  };
  unsigned a = 0, b = 0;
  if (!corners(first, a) || !corners(second, b)) return false;
  // Three distinct corners each, and all four between them, so exactly two are shared.
  if (__builtin_popcount(a) != 3 || __builtin_popcount(b) != 3 || (a | b) != 0xF) return false;
  const unsigned shared = a & b;
  // The shared corners must be a diagonal. Sets 0b0111 and 0b1110 share 0b0110, corners 1 and 2,
  // and tile the box; 0b0111 and 0b1011 share a side and would overlap.
  return shared == (2u | 4u) || shared == (1u | 8u);
}

namespace {

// byte / 255 as a 32-bit float, the same quotients the division gives, looked up.
struct UnitTable {
  float v[256];
  UnitTable() {
    for (unsigned i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
  }
};
const UnitTable kUnit;

Vec4 unit_colour(std::uint32_t c) {
  return {kUnit.v[channel(c, 0)], kUnit.v[channel(c, 1)], kUnit.v[channel(c, 2)],
          kUnit.v[channel(c, 3)]};
}

// Multiplies texel and colour channel by channel into one packed pixel, keeping the byte order.
// Texel 0x80FFFFFF with colour 0xFFFFFFFF gives 0x80FFFFFF.
std::uint32_t solid_of(std::uint32_t texel, std::uint32_t colour) {
  if (texel == 0xFFFFFFFFu) return colour;  // 1 × c/255 rounds back to c for every byte
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const float t = kUnit.v[channel(texel, i)];
    const float c = kUnit.v[channel(colour, i)];
    r |= static_cast<std::uint32_t>(unit_to_byte(t * c)) << (8 * i);
  }
  return r;
}

// Whether the rectangle kernels' pixel range (edges rounded half up, then clipped) is the
// whole surface.
bool rect_covers(const RasterJob& job, const PixelSurface& surface) {
  for (float v : job.box) {
    if (!std::isfinite(v)) return false;
  }
  // On a surface 100 pixels wide, a right edge at 99.5 rounds to 100 and covers it; 99.4 rounds to
  // 99 and does not.
  const auto edge = [](float v) { return pcm_core::saturate_cast<std::int64_t>(v + 0.5f); };
  const auto w = static_cast<std::int64_t>(surface.width);
  const auto h = static_cast<std::int64_t>(surface.height);
  return job.clip[0] == 0 && job.clip[1] == 0 && job.clip[2] == w && job.clip[3] == h &&
         edge(job.box[0]) <= 0 && edge(job.box[1]) <= 0 && edge(job.box[2]) >= w &&
         edge(job.box[3]) >= h;
}

// Clears an uncleared surface once, before the first drawing that needs zeros under it,
// or on the way out when nothing was drawn.
struct ClearOnce {
  PixelSurface& surface;
  UnclearedSurface* uncleared;
  // Without an UnclearedSurface the pixels already hold content to draw over, so every clear
  // becomes a no-op.
  bool ready = uncleared == nullptr;
  void clear() {
    if (ready) return;
    // Rows are taken to be contiguous, with no padding between them.
    std::memset(surface.pixels, 0, surface.width * surface.height * sizeof(std::uint32_t));
    ready = true;
  }
  void before(KernelKind kind, const RasterJob& job) {
    if (ready) return;
    if (kind == KernelKind::RectSolidOpaque && rect_covers(job, surface)) {
      // The opaque rectangle is about to overwrite every pixel, so zeroing first would be wasted;
      // the flag reports this to the caller.
      uncleared->covered = true;
      ready = true;
      return;
    }
    clear();
  }
  ~ClearOnce() { clear(); }
};

std::int64_t clamp_to(std::int64_t v, std::uint64_t size) {
  if (v < 0) return 0;
  // A value above `size` proves that `size` fits in a signed 64-bit integer, so the cast back
  // cannot overflow.
  return static_cast<std::uint64_t>(v) > size ? static_cast<std::int64_t>(size) : v;
}

}  // namespace

std::expected<void, RasterError> rasterize_mesh(SimdLevel level, SubpixelGrid grid,
                                                const TextureMap& textures, PixelSurface& surface,
                                                const Vec4& clip, const PreparedMesh& mesh,
                                                bool classification, const Vec2& translation,
                                                bool rect_pairing, std::vector<KernelUse>* log,
                                                UnclearedSurface* uncleared) {
  // Declared before the first return, so its destructor also clears the surface on errors and
  // empty meshes.
  ClearOnce start{.surface = surface, .uncleared = uncleared};
  const std::size_t count = mesh.indices.size();
  if (count % 3 != 0) {
    return std::unexpected(RasterError{.kind = RasterErrorKind::IndexCountNotTriangles, .a = count});
  }
  // The largest index first (a loop the compiler widens); the first bad one only if it is.
  std::uint32_t largest = 0;
  for (const std::uint32_t index : mesh.indices) largest = index > largest ? index : largest;
  // Without the count test, an empty mesh with no vertices would compare 0 >= 0 and look out of
  // range.
  if (count != 0 && largest >= mesh.vertices.size()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (mesh.indices[i] >= mesh.vertices.size()) {
        return std::unexpected(RasterError{.kind = RasterErrorKind::IndexOutOfRange,
                                           .a = mesh.indices[i], .b = i,
                                           .c = mesh.vertices.size()});
      }
    }
  }
  if (mesh.vertices.empty() || count == 0 || textures.empty()) return {};
  const auto found = textures.find(mesh.texture);
  if (found == textures.end()) return {};
  const RasterTexture& tex = found->second;

  using pcm_core::saturate_cast;
  // The lower edges truncate and the upper ones round up, so partly covered pixels stay inside:
  // 10.6 to 20.2 becomes columns 10 to 20, with x1 = 21.
  const std::int64_t x0 = clamp_to(saturate_cast<std::int64_t>(clip[0]), surface.width);
  const std::int64_t y0 = clamp_to(saturate_cast<std::int64_t>(clip[1]), surface.height);
  const std::int64_t x1 = clamp_to(saturate_cast<std::int64_t>(std::ceil(clip[2])), surface.width);
  const std::int64_t y1 = clamp_to(saturate_cast<std::int64_t>(std::ceil(clip[3])), surface.height);
  if (!(x1 > x0 && y1 > y0)) return {};

  const KernelSet& k = kernels_for(level, grid);
  const auto note = [&](std::size_t i, KernelKind kind) {
    // The logged number is the position of the triangle's first index, not a triangle count; a
    // rectangle pair gets one entry.
    if (log) log->push_back({i, kind});
  };
  const auto translated = [&](std::uint32_t index) {
    MeshVertex v = mesh.vertices[index];
    v.x += translation[0];
    v.y += translation[1];
    return v;
  };

  // Untextured shapes all sample one uv (the atlas's white texel): sampled once, while the
  // uv's bits stay the same.
  std::uint64_t sampled_uv = ~std::uint64_t{0};
  std::uint32_t sampled = 0;
  // A separate flag is needed because the all-ones starting key is itself a possible bit pattern
  // for a uv pair.
  bool have_sample = false;
  const auto texel_at = [&](float u, float v) {
    const std::uint64_t bits = std::uint64_t{std::bit_cast<std::uint32_t>(u)} << 32 |
                               std::bit_cast<std::uint32_t>(v);
    if (!have_sample || bits != sampled_uv) {
      sampled = detail::sample_texture_inline(tex, u, v);
      sampled_uv = bits;
      have_sample = true;
    }
    return sampled;
  };

  // One job for the whole mesh: zeroing it per triangle was a rep stos each. Every field a
  // kernel reads is set below for each triangle (the float colours only where they are read).
  RasterJob job;
  job.clip = {x0, y0, x1, y1};
  std::size_t i = 0;
  while (i < count) {
    const std::array<MeshVertex, 3> tri{translated(mesh.indices[i]), translated(mesh.indices[i + 1]),
                                        translated(mesh.indices[i + 2])};
    bool finite = true;
    for (const MeshVertex& v : tri) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
    if (!finite) {
      i += 3;
      continue;
    }
    job.box = {tri[0].x, tri[0].y, tri[0].x, tri[0].y};
    for (std::size_t n = 1; n < 3; ++n) {
      job.box[0] = tri[n].x < job.box[0] ? tri[n].x : job.box[0];
      job.box[1] = tri[n].y < job.box[1] ? tri[n].y : job.box[1];
      job.box[2] = tri[n].x > job.box[2] ? tri[n].x : job.box[2];
      job.box[3] = tri[n].y > job.box[3] ? tri[n].y : job.box[3];
    }
    // Triangles without width or height are skipped unlogged. This also gives is_rect_pair the
    // non-empty box it needs.
    if (job.box[0] >= job.box[2] || job.box[1] >= job.box[3]) {
      i += 3;
      continue;
    }
    for (std::size_t n = 0; n < 3; ++n) {
      job.positions[n] = {tri[n].x, tri[n].y};
      job.uvs[n] = {tri[n].u, tri[n].v};
    }
    job.colour = tri[0].colour;
    // White is the neutral texel, and both resets matter because the job still holds the previous
    // triangle's values.
    job.texel = 0xFFFFFFFFu;
    job.solid = 0;
    // Only the interpolating kernels read the float colours.
    const auto fill_colours = [&] {
      for (std::size_t n = 0; n < 3; ++n) job.colours[n] = unit_colour(tri[n].colour);
    };

    if (!classification) {
      fill_colours();
      start.before(KernelKind::General, job);
      k.fill_general(surface, job, tex);
      note(i, KernelKind::General);
      i += 3;
      continue;
    }

    const bool uv_equal = tri[1].u == tri[0].u && tri[1].v == tri[0].v && tri[2].u == tri[0].u &&
                          tri[2].v == tri[0].v;
    const bool one_colour = tri[1].colour == tri[0].colour && tri[2].colour == tri[0].colour;
    if (uv_equal) job.texel = texel_at(tri[0].u, tri[0].v);

    // Three corners of a box always share an x and a y; most triangles fail this at once,
    // before the next triangle's vertices are fetched.
    const bool corner_shaped =
        (tri[0].x == tri[1].x || tri[1].x == tri[2].x || tri[0].x == tri[2].x) &&
        (tri[0].y == tri[1].y || tri[1].y == tri[2].y || tri[0].y == tri[2].y);
    bool pair = false;
    if (one_colour && rect_pairing && corner_shaped && i + 6 <= count) {
      const std::array<MeshVertex, 3> next{translated(mesh.indices[i + 3]),
                                           translated(mesh.indices[i + 4]),
                                           translated(mesh.indices[i + 5])};
      // The second triangle needs no finiteness check of its own: its coordinates must equal those
      // of a finite box.
      pair = is_rect_pair(tri, next, job.box);
    }

    KernelKind kind;
    if (!one_colour) fill_colours();
    if (!uv_equal) {
      if (!one_colour) {
        kind = KernelKind::General;
        start.before(kind, job);
        k.fill_general(surface, job, tex);
      } else if (pair) {
        kind = KernelKind::RectTextured;
        start.before(kind, job);
        k.fill_rect_textured(surface, tex, job);
      } else {
        kind = KernelKind::TexturedUniform;
        start.before(kind, job);
        k.fill_textured_uniform(surface, job, tex);
      }
    } else if (!one_colour) {
      // Alpha interpolated between three corners of 255 stays 255, and an opaque texel keeps it
      // there, so the destination need not be read.
      const bool opaque = (job.texel >> 24) == 255 && (tri[0].colour >> 24) == 255 &&
                          (tri[1].colour >> 24) == 255 && (tri[2].colour >> 24) == 255;
      kind = opaque ? KernelKind::GouraudOpaque : KernelKind::GouraudBlend;
      start.before(kind, job);
      (opaque ? k.fill_gouraud_opaque : k.fill_gouraud_blend)(surface, job);
    } else {
      // One uv and one colour make the whole triangle a single pixel value, whose alpha then
      // decides between storing and blending.
      job.solid = solid_of(job.texel, job.colour);
      const bool opaque = (job.solid >> 24) == 255;
      if (pair) {
        kind = opaque ? KernelKind::RectSolidOpaque : KernelKind::RectSolidBlend;
        start.before(kind, job);
        (opaque ? k.fill_rect_solid_opaque : k.fill_rect_solid_blend)(surface, job);
      } else {
        kind = opaque ? KernelKind::SolidOpaque : KernelKind::SolidBlend;
        start.before(kind, job);
        (opaque ? k.fill_solid_opaque : k.fill_solid_blend)(surface, job);
      }
    }
    note(i, kind);
    // A pair has used up the next triangle too. For indices 0 1 2 0 2 3 the loop continues at 6,
    // so the second half is not drawn twice.
    i += pair ? 6 : 3;
  }
  return {};
}

}  // namespace raster_kit
