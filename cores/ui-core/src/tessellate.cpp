// Sections:
//   corners, outlines and scratch
//   kept meshes: replaying and keeping
//   replay tables by shape size
//   fills, lines and strokes
//   shadows
//   paths
//   text
//   one shape
//   the shape lists
//   capturing the painted lists
//   painted meshes

#include "tessellate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <numbers>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "imgui.h"
#include "imgui_internal.h"

namespace ui_core {
namespace {

// ---- corners, outlines and scratch ----

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kCornerSegments = 8;

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// Corner radii limited to half the shorter side, nw/ne/se/sw order of drawing.
std::array<float, 4> corner_radii(const Rect& r, const Radii& radii, float adjust) {
  const float limit = std::max(0.0f, std::min(r.width(), r.height()) * 0.5f);
  const auto fit = [&](std::uint8_t v) {
    if (v == 0) return 0.0f;  // a square corner stays square whatever the stroke offset
    return std::clamp(static_cast<float>(v) + adjust, 0.0f, limit);
  };
  return {fit(radii.nw), fit(radii.ne), fit(radii.se), fit(radii.sw)};
}

// The outline of a rounded rectangle, clockwise on screen from the north-west corner. With
// `same_count` every corner has the same number of points whatever its radius (shadow rings
// pair them up); otherwise a square corner is one point (strokes miter it).
void rounded_outline(std::vector<ImVec2>& pts, const Rect& r, const std::array<float, 4>& radius, bool same_count = false) {
  pts.clear();
  const ImVec2 centers[4] = {{r.min.x + radius[0], r.min.y + radius[0]},
                             {r.max.x - radius[1], r.min.y + radius[1]},
                             {r.max.x - radius[2], r.max.y - radius[2]},
                             {r.min.x + radius[3], r.max.y - radius[3]}};
  for (int c = 0; c < 4; ++c) {
    const float start = kPi + static_cast<float>(c) * kPi * 0.5f;
    if (!same_count && radius[static_cast<std::size_t>(c)] <= 0.0f) {
      pts.push_back(centers[c]);
      continue;
    }
    for (int k = 0; k <= kCornerSegments; ++k) {
      const float a = start + kPi * 0.5f * static_cast<float>(k) / kCornerSegments;
      pts.push_back({centers[c].x + std::cos(a) * radius[static_cast<std::size_t>(c)],
                     centers[c].y + std::sin(a) * radius[static_cast<std::size_t>(c)]});
    }
  }
}

}  // namespace

// In detail rather than the anonymous namespace: TessellationCache, a class with linkage, holds
// these and the types in the detail blocks below.
namespace detail {

// Buffers the shapes' tessellation reuses from shape to shape and frame to frame, so that a
// steady frame allocates nothing.
struct Scratch {
  std::vector<ImVec2> inner, outer, pos;
  std::vector<ImU32> col;
  std::vector<std::uint32_t> idx, ring;
};

}  // namespace detail

namespace {

bool uniform(const std::array<float, 4>& r) { return r[0] == r[1] && r[1] == r[2] && r[2] == r[3]; }

}  // namespace

namespace detail {

// ---- kept meshes: replaying and keeping ----

// A vertex of the per-size replay tables: its position and colour mask (all ones takes the
// colour it is drawn in, no alpha its fringe). Their shapes use the atlas's white pixel.
struct KeptVertex {
  float x, y;
  std::uint32_t col;
};

}  // namespace detail

namespace {

static_assert(sizeof(detail::KeptVertex) == 12 && sizeof(KeptPoint) == 8 &&
              offsetof(ImDrawVert, uv) == offsetof(ImDrawVert, pos) + 8);

// What a list's tessellation depends on besides the shapes.
std::array<float, 8> list_settings(const ImDrawList* dl) {
  const ImDrawListSharedData& d = *dl->_Data;
  return {dl->_FringeScale, d.CircleSegmentMaxError, d.TexUvWhitePixel.x, d.TexUvWhitePixel.y,
          d.TexUvLines[1].x,  d.TexUvLines[1].y,      d.TexUvLines[1].z,  d.TexUvLines[1].w};
}

bool made_for(const KeptMesh& m, const ImDrawList* dl) { return m.flags == dl->Flags && m.settings == list_settings(dl); }

// Index runs offset by the first vertex, four at a time (GCC leaves this loop scalar).
void offset_indices(ImDrawIdx* out, const ImDrawIdx* in, std::size_t n, ImDrawIdx base) {
  std::size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(ImDrawIdx) == 4);
  const __m128i add = _mm_set1_epi32(static_cast<int>(base));
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), add));
#endif
  for (; i < n; ++i) out[i] = static_cast<ImDrawIdx>(in[i] + base);
}

void offset_indices(ImDrawIdx* out, const std::uint16_t* in, std::size_t n, ImDrawIdx base) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i add = _mm_set1_epi32(static_cast<int>(base));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(_mm_unpacklo_epi16(v, zero), add));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_add_epi32(_mm_unpackhi_epi16(v, zero), add));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<ImDrawIdx>(in[i] + base);
}

// Kept vertices moved to `origin`, in `col`, and their indices (16 or 32 bits).
template <class Index>
void replay(ImDrawList* dl, const detail::KeptVertex* vertices, std::size_t nv, const Index* indices, std::size_t ni,
            ImVec2 origin, ImU32 col) {
  if (nv == 0 || ni == 0) return;
  dl->PrimReserve(static_cast<int>(ni), static_cast<int>(nv));
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  ImDrawVert* __restrict v = dl->_VtxWritePtr;
  const detail::KeptVertex* __restrict from = vertices;
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;  // what every kept vertex had (made_for)
#if defined(__SSE2__)
  // Position and texture coordinates in one register: the moved position, then the white pixel.
  const __m128 shift = _mm_setr_ps(origin.x, origin.y, 0.0f, 0.0f);
  const __m128 white = _mm_setr_ps(uv.x, uv.y, uv.x, uv.y);
  for (std::size_t i = 0; i < nv; ++i) {
    const __m128 at = _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&from[i].x))), shift);
    _mm_storeu_ps(&v[i].pos.x, _mm_movelh_ps(at, white));
    v[i].col = col & from[i].col;
  }
#else
  for (std::size_t i = 0; i < nv; ++i) v[i] = ImDrawVert{{origin.x + from[i].x, origin.y + from[i].y}, uv, col & from[i].col};
#endif
  offset_indices(dl->_IdxWritePtr, indices, ni, base);
  dl->_VtxWritePtr += nv;
  dl->_IdxWritePtr += ni;
  dl->_VtxCurrentIdx += static_cast<unsigned>(nv);
}

// A kept mesh moved to `origin`, in `col`.
void replay(ImDrawList* dl, const KeptMesh& m, ImVec2 origin, ImU32 col) {
  const std::size_t nv = m.vertex_count(), ni = m.index_count();
  if (nv == 0 || ni == 0) return;
  dl->PrimReserve(static_cast<int>(ni), static_cast<int>(nv));
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  ImDrawVert* __restrict v = dl->_VtxWritePtr;
  const KeptPoint* __restrict from = m.points.data();
  const std::uint32_t* __restrict colours = m.colours.data();
  const std::uint8_t* __restrict shades = m.shades.data();
  const bool wide = m.wide();
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;  // what every kept vertex had (made_for)
#if defined(__SSE2__)
  // Position and texture coordinates in one register: the moved position, then the white pixel.
  const __m128 shift = _mm_setr_ps(origin.x, origin.y, 0.0f, 0.0f);
  const __m128 white = _mm_setr_ps(uv.x, uv.y, uv.x, uv.y);
  const auto place = [&](std::size_t i) {
    const __m128 at =
        _mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&from[i].x))), shift);
    _mm_storeu_ps(&v[i].pos.x, _mm_movelh_ps(at, white));
  };
#else
  const auto place = [&](std::size_t i) {
    v[i].pos = {origin.x + from[i].x, origin.y + from[i].y};
    v[i].uv = uv;
  };
#endif
  if (wide) {
    for (std::size_t i = 0; i < nv; ++i) {
      place(i);
      v[i].col = col & colours[i];
    }
  } else {
    for (std::size_t i = 0; i < nv; ++i) {
      place(i);
      v[i].col = col & colours[shades[i]];
    }
  }
  static_assert(sizeof(ImDrawIdx) == 4);
  KeptIndexReader(m, 0).read(ni, base, dl->_IdxWritePtr);
  dl->_VtxWritePtr += nv;
  dl->_IdxWritePtr += ni;
  dl->_VtxCurrentIdx += static_cast<unsigned>(nv);
}

// Where a list stood before a shape was drawn into it.
struct ListMark {
  int vtx, idx;
  unsigned base;
};
ListMark mark(const ImDrawList* dl) { return {dl->VtxBuffer.Size, dl->IdxBuffer.Size, dl->_VtxCurrentIdx}; }

enum class Keep : std::uint8_t { kept, nothing_drawn, refused };

// What a kept mesh's content needs of its storage.
struct MeshRoom {
  std::size_t points = 0, shades = 0, colours = 0, index_bytes = 0, checkpoints = 0;
  bool held_by(const KeptMesh& k) const {
    return k.points.capacity() >= points && k.shades.capacity() >= shades && k.colours.capacity() >= colours &&
           k.index_bytes.capacity() >= index_bytes && k.checkpoints.capacity() >= checkpoints;
  }
};

// Storage for a placed group's mesh, when `m` has too little: taken from the kept mesh of a
// placed group not drawn in this pass (a tile panned out of view, kept in case it comes
// back), the smallest that holds it, which gets `m`'s storage and is painted again when it
// shows. A panned view's tiles then pass storage on, and a tile meeting denser content or a
// tile slot used for the first time allocates nothing while some tile out of view has room.
// `m` is empty.
void borrow_room(KeptMesh& m, const MeshRoom& need, const GroupMeshes* groups) {
  if (!groups || need.held_by(m)) return;
  GroupMesh* best = nullptr;
  for (const auto& [key, g] : *groups) {
    // Drawn in this pass, it is also held by the pass's shapes.
    if (!g || g.use_count() != 1 || !g->placed || &g->mesh == &m || !need.held_by(g->mesh)) continue;
    if (!best || g->mesh.bytes() < best->mesh.bytes()) best = g.get();
  }
  if (!best) return;
  KeptMesh& lender = best->mesh;
  std::swap(m.points, lender.points);
  std::swap(m.shades, lender.shades);
  std::swap(m.colours, lender.colours);
  std::swap(m.index_bytes, lender.index_bytes);
  std::swap(m.checkpoints, lender.checkpoints);
  lender.clear();
  if (best->state == GroupMesh::State::ready) best->state = GroupMesh::State::pending;
}

// An own-coloured mesh's distinct colours, each with its place in the palette (a small open
// table: a tile's thousands of vertices repeat a few dozen colours).
class Palette {
 public:
  static constexpr std::size_t kMost = 256;
  // The colour's place, added if new; false once there would be more than kMost.
  bool add(std::uint32_t col, std::uint8_t& place) {
    if (col == last_ && size_ > 0) {
      place = last_place_;
      return true;
    }
    std::size_t h = (col * 0x9e3779b1u) >> (32 - kBits);
    for (;; h = (h + 1) & (kSlots - 1)) {
      if (slots_[h] == 0) {
        if (size_ == kMost) return false;
        colours_[size_] = col;
        slots_[h] = static_cast<std::uint16_t>(++size_);
        break;
      }
      if (colours_[slots_[h] - 1u] == col) break;
    }
    last_ = col;
    last_place_ = place = static_cast<std::uint8_t>(slots_[h] - 1u);
    return true;
  }
  std::size_t size() const { return size_; }
  const std::uint32_t* colours() const { return colours_.data(); }

 private:
  static constexpr int kBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  std::array<std::uint16_t, kSlots> slots_{};  // a colour's place + 1, 0 free
  std::array<std::uint32_t, kMost> colours_{};
  std::size_t size_ = 0;
  std::uint32_t last_ = 0;
  std::uint8_t last_place_ = 0;
};

// Keeps what was drawn since `from` relative to `origin` when it can be replayed: one plain
// append in `col` and its transparent fringe. Nothing drawn is not kept either: a shape in a
// transparent colour draws nothing, and the same shape shown later must not replay that.
// With `own_colours` every vertex keeps its colour (replayed in white). With `groups`, a
// placed group's mesh that needs more room borrows it (borrow_room).
Keep keep(const ImDrawList* dl, KeptMesh& m, ImVec2 origin, ImU32 col, ListMark from, bool own_colours = false,
          const GroupMeshes* groups = nullptr) {
  m.clear();
  if (!groups) {
    // Room for a small group's mesh from the start, so that it seldom grows.
    m.points.reserve(32);
    m.shades.reserve(32);
    m.colours.reserve(2);
    m.index_bytes.reserve(96);
  }
  const int n = dl->VtxBuffer.Size - from.vtx;
  const auto ni = static_cast<std::size_t>(std::max(dl->IdxBuffer.Size - from.idx, 0));
  if (n <= 0) return Keep::nothing_drawn;
  if (dl->_VtxCurrentIdx != from.base + static_cast<unsigned>(n)) return Keep::refused;
  const auto nv = static_cast<std::size_t>(n);
  const ImDrawVert* in = dl->VtxBuffer.Data + from.vtx;
  const ImU32 fringe = col & ~IM_COL32_A_MASK;
  const ImVec2 white = dl->_Data->TexUvWhitePixel;
  // Only what a replay can draw again: the white pixel, and in one colour its two masks.
  std::optional<Palette> palette;
  if (own_colours) palette.emplace();
  bool wide = false;
  for (std::size_t i = 0; i < nv; ++i) {
    std::uint8_t place = 0;
    if (in[i].uv.x != white.x || in[i].uv.y != white.y) return Keep::refused;
    if (!own_colours && in[i].col != col && in[i].col != fringe) return Keep::refused;
    if (own_colours && !wide) wide = !palette->add(in[i].col, place);
  }
  const ImDrawIdx* idx = dl->IdxBuffer.Data + from.idx;
  const IndexEncoding encoding = measure_indices(idx, ni, from.base);
  // A placed group's palette takes room for the most colours, so that tiles of more colours
  // than the one whose storage they take need not grow it.
  const std::size_t colours = wide ? nv : own_colours ? (groups ? Palette::kMost : palette->size()) : 2;
  const MeshRoom need{nv, wide ? 0 : nv, colours, encoding.bytes, checkpoints_for(ni)};
  borrow_room(m, need, groups);
  // Storage that must grow does so with room to spare, so that the next content of about its
  // size (a placed tile's next tile) fits; a small group's grows as it fills.
  const auto room = [&](auto& v, std::size_t want) {
    if (v.capacity() < want && (v.capacity() > 96 || groups)) v.reserve(want + want / 4);
  };
  room(m.points, need.points);
  room(m.shades, need.shades);
  room(m.colours, need.colours);
  room(m.index_bytes, need.index_bytes);
  // Checkpoints for as many indices as the index bytes have room for (a quarter more of a
  // few checkpoints would round to none more).
  if (m.checkpoints.capacity() < need.checkpoints)
    m.checkpoints.reserve(std::max(need.checkpoints, checkpoints_for(m.index_bytes.capacity())));
  m.points.resize(nv);
  for (std::size_t i = 0; i < nv; ++i) m.points[i] = KeptPoint{in[i].pos.x - origin.x, in[i].pos.y - origin.y};
  if (wide) {
    m.colours.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) m.colours[i] = in[i].col;
  } else if (own_colours) {
    m.colours.assign(palette->colours(), palette->colours() + palette->size());
    m.shades.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) palette->add(in[i].col, m.shades[i]);
  } else {
    m.colours.assign({~ImU32{0}, ~IM_COL32_A_MASK});
    m.shades.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) m.shades[i] = in[i].col == col ? 0 : 1;
  }
  encode_indices(m, idx, ni, from.base, encoding);
  m.settings = list_settings(dl);
  m.flags = dl->Flags;
  static std::atomic<std::uint64_t> revisions{0};
  m.revision = revisions.fetch_add(1, std::memory_order_relaxed) + 1;
  return Keep::kept;
}

}  // namespace

namespace detail {

// ---- replay tables by shape size ----

// A shape's mesh often depends only on its size and the list's settings (a button's rounded
// fill, its highlight line): ImGui builds the outline and its anti-aliased fringe (a square
// root a point) for every one. Such meshes are kept and moved into place. Direct-mapped with
// four probes; a miss draws through ImGui and keeps what it wrote.
template <std::size_t N>
struct ReplayMeshOf {
  bool used = false;
  std::uint64_t frame = 0;     // the tessellation that last drew it
  std::array<float, N> key{};  // what the shape's geometry depends on, besides the list's settings
  // Its vertices and indices in the table's pool.
  std::uint32_t first_vertex = 0, vertex_count = 0, first_index = 0, index_count = 0;
  std::array<float, 8> settings{};
  int flags = 0;
};

// The kept meshes of one kind of shape. Their vertices and indices share one pool per table,
// taken whole the first time the table keeps a mesh: a panned view brings new sizes every
// frame, and slots that each took storage of their own allocated whenever one was first used.
// A slot's mesh lies in one range of the pool; ranges given up are reclaimed by packing the
// live ones to the front when the pool's end is reached. What does not fit is drawn, not kept.
template <std::size_t N>
struct ReplayTableOf {
  // 84 KiB; a filled outline takes about 4.5 indices a vertex.
  static constexpr std::uint32_t kPoolVertices = 4096;
  static constexpr std::uint32_t kPoolIndices = 4096 * 9 / 2;
  std::array<ReplayMeshOf<N>, 256> slots{};
  std::vector<KeptVertex> vertices;
  std::vector<std::uint16_t> indices;
  std::uint32_t vertex_end = 0, index_end = 0;    // where the next range starts
  std::uint32_t live_vertices = 0, live_indices = 0;  // held by used slots

  void release(ReplayMeshOf<N>& m) {
    if (!m.used) return;
    m.used = false;
    live_vertices -= m.vertex_count;
    live_indices -= m.index_count;
  }

  // Moves the used slots' ranges to the front, in pool order (ranges are taken in the same
  // order for vertices and indices, so one order serves both).
  void pack() {
    std::array<std::uint16_t, 256> order;
    std::size_t n = 0;
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i].used) order[n++] = static_cast<std::uint16_t>(i);
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
              [&](std::uint16_t a, std::uint16_t b) { return slots[a].first_vertex < slots[b].first_vertex; });
    std::uint32_t v = 0, ix = 0;
    for (std::size_t k = 0; k < n; ++k) {
      ReplayMeshOf<N>& m = slots[order[k]];
      std::memmove(vertices.data() + v, vertices.data() + m.first_vertex, m.vertex_count * sizeof(KeptVertex));
      std::memmove(indices.data() + ix, indices.data() + m.first_index, m.index_count * sizeof(std::uint16_t));
      m.first_vertex = v;
      m.first_index = ix;
      v += m.vertex_count;
      ix += m.index_count;
    }
    vertex_end = v;
    index_end = ix;
  }

  // Room at the pool's end for `nv` vertices and `ni` indices, packing (and, if that is not
  // enough, giving up the meshes not drawn in this frame or the one before) when needed.
  bool make_room(std::uint32_t nv, std::uint32_t ni, std::uint64_t frame) {
    if (nv > kPoolVertices / 4 || ni > kPoolIndices / 4) return false;  // never worth a quarter of the pool
    if (vertices.empty()) {
      vertices.resize(kPoolVertices);
      indices.resize(kPoolIndices);
    }
    const auto fits_end = [&] { return vertex_end + nv <= kPoolVertices && index_end + ni <= kPoolIndices; };
    if (fits_end()) return true;
    const auto fits_live = [&] { return live_vertices + nv <= kPoolVertices && live_indices + ni <= kPoolIndices; };
    if (!fits_live())
      for (ReplayMeshOf<N>& m : slots)
        if (m.used && m.frame + 1 < frame) release(m);
    if (!fits_live()) return false;
    pack();
    return fits_end();
  }
};
using ReplayTable = ReplayTableOf<4>;

}  // namespace detail

struct TessellationCache {
  detail::Scratch scratch;
  // Counts the context's tessellations: a kept mesh drawn in this frame or the one before is
  // not given up for another, so shapes that change with every frame (a moving meter's bar)
  // never push out the steady ones. A kept mesh is placed a hair differently from a drawn
  // one, so taking it anew would move every copy's vertices and make a renderer that keeps
  // unchanged meshes draw them again.
  std::uint64_t frame = 1;
  // The kept meshes by kind of shape.
  detail::ReplayTable rounded_fills, lines, rect_strokes, dots;
  detail::ReplayTableOf<8> shadows, uneven_fills;
};

void TessellationCacheDeleter::operator()(TessellationCache* cache) const { delete cache; }

TessellationCachePtr make_tessellation_cache() { return TessellationCachePtr(new TessellationCache); }

namespace {

// Copies what was drawn since `from` relative to `origin` into `out`/`out_indices` when it
// can be replayed in one colour: one plain append in `col` and its transparent fringe.
bool capture(const ImDrawList* dl, ImVec2 origin, ImU32 col, ListMark from, detail::KeptVertex* out,
             std::uint16_t* out_indices) {
  const int n = dl->VtxBuffer.Size - from.vtx;
  if (dl->_VtxCurrentIdx != from.base + static_cast<unsigned>(n)) return false;
  const ImU32 fringe = col & ~IM_COL32_A_MASK;
  const ImVec2 white = dl->_Data->TexUvWhitePixel;
  for (int i = 0; i < n; ++i) {
    const ImDrawVert& v = dl->VtxBuffer[from.vtx + i];
    if ((v.col != col && v.col != fringe) || v.uv.x != white.x || v.uv.y != white.y) return false;
    out[i] = detail::KeptVertex{v.pos.x - origin.x, v.pos.y - origin.y, v.col == col ? ~ImU32{0} : ~IM_COL32_A_MASK};
  }
  const ImDrawIdx* idx = dl->IdxBuffer.Data + from.idx;
  const int ni = dl->IdxBuffer.Size - from.idx;
  for (int i = 0; i < ni; ++i) out_indices[i] = static_cast<std::uint16_t>(idx[i] - from.base);
  return true;
}

template <std::size_t N, class Draw>
void replayed(detail::ReplayTableOf<N>& table, std::uint64_t frame, ImDrawList* dl, const std::array<float, N>& key,
              ImVec2 origin, ImU32 col, Draw&& draw) {
  std::uint64_t h = 0;
  for (const float k : key) h = (h ^ std::bit_cast<std::uint32_t>(k)) * 0x9E3779B97F4A7C15ull;
  const auto home = static_cast<std::size_t>(h >> 56);
  const std::array<float, 8> settings = list_settings(dl);
  detail::ReplayMeshOf<N>* slot = nullptr;
  detail::ReplayMeshOf<N>* stale = nullptr;
  for (std::size_t k = 0; k < 4; ++k) {
    detail::ReplayMeshOf<N>& m = table.slots[(home + k) & 255u];
    if (!m.used) {
      if (!slot) slot = &m;
      continue;
    }
    if (m.key == key && m.flags == dl->Flags && m.settings == settings) {
      m.frame = frame;
      replay(dl, table.vertices.data() + m.first_vertex, m.vertex_count, table.indices.data() + m.first_index,
             m.index_count, origin, col);
      return;
    }
    if (m.frame + 1 < frame && (!stale || m.frame < stale->frame)) stale = &m;
  }
  if (!slot) slot = stale;
  if (!slot) {
    draw();  // every probe is in use: drawn, not kept
    return;
  }
  detail::ReplayMeshOf<N>& m = *slot;
  const ListMark before = mark(dl);
  draw();
  const auto nv = static_cast<std::uint32_t>(dl->VtxBuffer.Size - before.vtx);
  const auto ni = static_cast<std::uint32_t>(dl->IdxBuffer.Size - before.idx);
  // Nothing drawn is not kept either: a shape in a transparent colour draws nothing, and the
  // same shape shown later must not replay that.
  if (nv == 0 || ni == 0) return;
  table.release(m);
  if (!table.make_room(nv, ni, frame)) return;
  if (!capture(dl, origin, col, before, table.vertices.data() + table.vertex_end, table.indices.data() + table.index_end))
    return;
  m.used = true;
  m.key = key;
  m.frame = frame;
  m.first_vertex = table.vertex_end;
  m.first_index = table.index_end;
  m.vertex_count = nv;
  m.index_count = ni;
  m.settings = settings;
  m.flags = dl->Flags;
  table.vertex_end += nv;
  table.index_end += ni;
  table.live_vertices += nv;
  table.live_indices += ni;
}

// ---- fills, lines and strokes ----

void rounded_fill(TessellationCache& cache, ImDrawList* dl, const Rect& r, float radius, ImU32 col) {
  replayed(cache.rounded_fills, cache.frame, dl, {r.width(), r.height(), radius, 0.0f}, iv(r.min), col,
           [&] { dl->AddRectFilled(iv(r.min), iv(r.max), col, radius); });
}

void line_shape(TessellationCache& cache, ImDrawList* dl, Vec2 a, Vec2 b, ImU32 col, float width) {
  if ((col >> 24) == 0) return;  // AddLine draws nothing then
  replayed(cache.lines, cache.frame, dl, {b.x - a.x, b.y - a.y, width, 1.0f}, iv(a), col,
           [&] { dl->AddLine(iv(a), iv(b), col, width); });
}

// A stroke narrower than a pixel: ImGui draws any width up to one pixel as the same
// one-pixel line, so the width is carried by the colour instead (a 0.6 line is a one-pixel
// line at 60 %), and two hairlines of different widths stay apart on the screen.
struct StrokePaint {
  ImU32 col;
  float width;
};
StrokePaint stroke_paint(const ImDrawList* dl, const Stroke& stroke) {
  const float pixel = dl->_FringeScale;
  if (pixel > 0.0f && stroke.width < pixel) return {to_imgui(stroke.color.multiplied(stroke.width / pixel)), pixel};
  return {to_imgui(stroke.color), stroke.width};
}

// A batch of lines, each as line_shape draws it. A stroke wider than the fringe is written
// here vertex for vertex as ImGui's AddLine writes it (the anti-aliased path without the
// line texture: a core quad and transparent edges), without the path, its normals buffer and
// its stroke call per line; every other stroke goes through line_shape.
void lines_shape(TessellationCache& cache, ImDrawList* dl, const std::vector<LineSegment>& lines) {
  const float aa = dl->_FringeScale;
  const bool anti_aliased = (dl->Flags & ImDrawListFlags_AntiAliasedLines) != 0;
  const bool textured = (dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex) != 0 && aa == 1.0f;
  const auto direct = [&](const StrokePaint& paint) {
    if (!anti_aliased || !(paint.width > aa)) return false;
    const float w = std::max(paint.width, 1.0f);
    const int whole = static_cast<int>(w);
    return !(textured && whole < IM_DRAWLIST_TEX_LINES_WIDTH_MAX && w - static_cast<float>(whole) <= 0.00001f);
  };
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  std::size_t i = 0;
  while (i < lines.size()) {
    // A run of lines written here, reserved at once.
    std::size_t end = i;
    while (end < lines.size() && direct(stroke_paint(dl, lines[end].stroke))) ++end;
    if (end > i) {
      const auto n = static_cast<int>(end - i);
      dl->PrimReserve(18 * n, 8 * n);
      ImDrawVert* v = dl->_VtxWritePtr;
      ImDrawIdx* ix = dl->_IdxWritePtr;
      unsigned base = dl->_VtxCurrentIdx;
      int written = 0;
      for (; i < end; ++i) {
        const StrokePaint paint = stroke_paint(dl, lines[i].stroke);
        if ((paint.col & IM_COL32_A_MASK) == 0) continue;
        const float thickness = std::max(paint.width, 1.0f);
        const ImVec2 p0{lines[i].a.x + 0.5f, lines[i].a.y + 0.5f}, p1{lines[i].b.x + 0.5f, lines[i].b.y + 0.5f};
        float dx = p1.x - p0.x, dy = p1.y - p0.y;
        if (const float d2 = dx * dx + dy * dy; d2 > 0.0f) {
          const float inv = ImRsqrt(d2);
          dx *= inv;
          dy *= inv;
        }
        const float nx = dy, ny = -dx;
        // The end's normal is the segment's, averaged with itself and fixed up as ImGui does.
        float mx = (nx + nx) * 0.5f, my = (ny + ny) * 0.5f;
        if (const float d2 = mx * mx + my * my; d2 > 0.000001f) {
          const float inv2 = std::min(1.0f / d2, 100.0f);
          mx *= inv2;
          my *= inv2;
        }
        const float inner = (thickness - aa) * 0.5f, outer = inner + aa;
        const ImU32 col = paint.col, edge = col & ~IM_COL32_A_MASK;
        v[0] = ImDrawVert{{p0.x + nx * outer, p0.y + ny * outer}, uv, edge};
        v[1] = ImDrawVert{{p0.x + nx * inner, p0.y + ny * inner}, uv, col};
        v[2] = ImDrawVert{{p0.x - nx * inner, p0.y - ny * inner}, uv, col};
        v[3] = ImDrawVert{{p0.x - nx * outer, p0.y - ny * outer}, uv, edge};
        v[4] = ImDrawVert{{p1.x + mx * outer, p1.y + my * outer}, uv, edge};
        v[5] = ImDrawVert{{p1.x + mx * inner, p1.y + my * inner}, uv, col};
        v[6] = ImDrawVert{{p1.x - mx * inner, p1.y - my * inner}, uv, col};
        v[7] = ImDrawVert{{p1.x - mx * outer, p1.y - my * outer}, uv, edge};
        static constexpr unsigned kOrder[18] = {5, 1, 2, 2, 6, 5, 5, 1, 0, 0, 4, 5, 6, 2, 3, 3, 7, 6};
        for (int k = 0; k < 18; ++k) ix[k] = static_cast<ImDrawIdx>(base + kOrder[k]);
        v += 8;
        ix += 18;
        base += 8;
        ++written;
      }
      dl->_VtxWritePtr = v;
      dl->_IdxWritePtr = ix;
      dl->_VtxCurrentIdx = base;
      if (written < n) dl->PrimUnreserve(18 * (n - written), 8 * (n - written));
    }
    if (i < lines.size()) {
      const StrokePaint paint = stroke_paint(dl, lines[i].stroke);
      line_shape(cache, dl, lines[i].a, lines[i].b, paint.col, paint.width);
      ++i;
    }
  }
}

// The same outline as a draw-list path: ImGui's cached arc tables, no allocation.
void rounded_path(ImDrawList* dl, const Rect& r, const std::array<float, 4>& radius) {
  const ImVec2 corner[4] = {{r.min.x, r.min.y}, {r.max.x, r.min.y}, {r.max.x, r.max.y}, {r.min.x, r.max.y}};
  const ImVec2 inward[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int c = 0; c < 4; ++c) {
    const float rad = radius[static_cast<std::size_t>(c)];
    if (rad <= 0.0f) {
      dl->PathLineTo(corner[c]);
      continue;
    }
    const ImVec2 center{corner[c].x + inward[c].x * rad, corner[c].y + inward[c].y * rad};
    const float start = kPi + static_cast<float>(c) * kPi * 0.5f;
    dl->PathArcTo(center, rad, start, start + kPi * 0.5f);
  }
}

void fill_convex(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 col) {
  if (pts.size() >= 3 && (col >> 24) != 0) dl->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), col);
}

// Triangles with per-vertex colours, untextured.
void add_triangles(ImDrawList* dl, const std::vector<ImVec2>& pos, const std::vector<ImU32>& col,
                   const std::vector<std::uint32_t>& idx) {
  if (idx.empty()) return;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  dl->PrimReserve(static_cast<int>(idx.size()), static_cast<int>(pos.size()));
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (std::size_t i = 0; i < pos.size(); ++i) dl->PrimWriteVtx(pos[i], uv, col[i]);
  for (const std::uint32_t i : idx) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

// ---- shadows ----

void shadow_mesh(detail::Scratch& sc, ImDrawList* dl, const ShapeData& s, ImU32 col);

// A shadow's mesh depends only on its size, corners and blur: kept and moved into place
// like the rounded fills (its colour is one colour and its transparent fringe).
void shadow_shape(TessellationCache& cache, ImDrawList* dl, const ShapeData& s) {
  const ImU32 col = to_imgui(s.color);
  if ((col >> 24) == 0) return;  // nothing to see, and nothing to keep in a colour of no alpha
  const std::array<float, 8> key{s.rect.width(), s.rect.height(), static_cast<float>(s.radii.nw),
                                 static_cast<float>(s.radii.ne), static_cast<float>(s.radii.se),
                                 static_cast<float>(s.radii.sw), static_cast<float>(s.shadow.blur), 0.0f};
  replayed(cache.shadows, cache.frame, dl, key, iv(s.rect.min), col, [&] { shadow_mesh(cache.scratch, dl, s, col); });
}

void shadow_mesh(detail::Scratch& sc, ImDrawList* dl, const ShapeData& s, ImU32 col) {
  const float blur = s.shadow.blur;
  if (blur <= 0.0f) {
    rounded_outline(sc.pos, s.rect, corner_radii(s.rect, s.radii, 0));
    fill_convex(dl, sc.pos, col);
    return;
  }
  // A solid core shrunk by half the blur, fading linearly to nothing half the blur outside.
  const float h = blur * 0.5f;
  Rect inner{s.rect.min + Vec2{h, h}, s.rect.max - Vec2{h, h}};
  if (inner.width() < 0) inner.min.x = inner.max.x = s.rect.center().x;
  if (inner.height() < 0) inner.min.y = inner.max.y = s.rect.center().y;
  const Rect outer{s.rect.min - Vec2{h, h}, s.rect.max + Vec2{h, h}};
  rounded_outline(sc.inner, inner, corner_radii(inner, s.radii, -h), true);
  std::array<float, 4> out_r = corner_radii(s.rect, s.radii, 0);
  for (float& r : out_r) r += h;
  rounded_outline(sc.outer, outer, out_r, true);
  const std::size_t n = sc.inner.size();
  sc.pos.assign(sc.inner.begin(), sc.inner.end());
  sc.pos.insert(sc.pos.end(), sc.outer.begin(), sc.outer.end());
  sc.col.assign(n, col);
  sc.col.resize(2 * n, col & 0x00ffffffu);
  sc.idx.clear();
  for (std::uint32_t i = 1; i + 1 < n; ++i) sc.idx.insert(sc.idx.end(), {0u, i, i + 1});
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % static_cast<std::uint32_t>(n);
    const auto on = static_cast<std::uint32_t>(n);
    sc.idx.insert(sc.idx.end(), {i, j, on + j, i, on + j, on + i});
  }
  add_triangles(dl, sc.pos, sc.col, sc.idx);
}

// ---- paths ----

bool convex(std::span<const Vec2> p) {
  const std::size_t n = p.size();
  int sign = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
    const float z = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (z == 0) continue;
    const int sz = z > 0 ? 1 : -1;
    if (sign == 0) sign = sz;
    else if (sign != sz) return false;
  }
  return true;
}

// ImGui grows the list's path buffer by halves and its stroke scratch (normals and edge points,
// five per point) to exactly the longest path so far: a panned view's runs, a little longer
// now and then, would grow one or the other in steady frames. Room for twice the path, and for
// a screen's width of points from the first, is taken at once instead.
void room_for_path(ImDrawList* dl, std::size_t points) {
  constexpr int kFirstRoom = 1024;
  const int n = static_cast<int>(std::min<std::size_t>(points, 1u << 24));
  if (dl->_Path.Capacity < n) dl->_Path.reserve(std::max(2 * n, kFirstRoom));
  ImVector<ImVec2>& scratch = dl->_Data->TempBuffer;
  if (scratch.Capacity < 5 * n) scratch.reserve_discard(5 * std::max(2 * n, kFirstRoom));
}

// The fill of a closed outline.
void fill_outline(detail::Scratch& sc, ImDrawList* dl, std::span<const Vec2> points, ImU32 fill) {
  if ((fill >> 24) == 0 || points.size() < 3) return;
  if (convex(points)) {
    dl->PathClear();
    for (const Vec2& p : points) dl->PathLineTo(iv(p));
    dl->PathFillConvex(fill);
  } else {
    // ImGui fills convex outlines only.
    sc.idx.clear();
    triangulate_into(points, sc.ring, sc.idx);
    sc.pos.clear();
    for (const Vec2& p : points) sc.pos.push_back(iv(p));
    sc.col.assign(sc.pos.size(), fill);
    add_triangles(dl, sc.pos, sc.col, sc.idx);
  }
}

void path_shape(detail::Scratch& sc, ImDrawList* dl, const ShapeData& s) {
  const ImU32 fill = to_imgui(s.color);
  const std::vector<Vec2>& points = s.extra->points;
  if (const std::size_t n = s.extra->corners; n > 0) {
    room_for_path(dl, n);
    for (std::size_t at = 0; at + n <= points.size(); at += n)
      fill_outline(sc, dl, std::span(points).subspan(at, n), fill);
    return;
  }
  room_for_path(dl, points.size());
  // The draw list's own path buffer holds the points: it keeps its capacity between frames.
  const auto to_path = [&] {
    dl->PathClear();
    for (const Vec2& p : points) dl->PathLineTo(iv(p));
  };
  if (s.closed) fill_outline(sc, dl, points, fill);
  if (s.stroke.width > 0.0f && s.stroke.color.a > 0) {
    const StrokePaint paint = stroke_paint(dl, s.stroke);
    to_path();
    dl->PathStroke(paint.col, s.closed ? ImDrawFlags_Closed : ImDrawFlags_None, paint.width);
  }
}

// ---- text ----

// std::round without the library call: halves away from zero. The fraction v - trunc(v) is
// exact, so the result is the same for every finite float.
float round_half_away(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;  // already whole (or not a number)
  const float t = static_cast<float>(static_cast<std::int32_t>(v));
  const float f = v - t;
  // Without branches: the halves fall either way at random, and a mispredicted branch per
  // glyph corner costs more than the arithmetic.
  return t + static_cast<float>(f >= 0.5f) - static_cast<float>(f <= -0.5f);
}

// Glyph quads with the atlas bound; pixel-snapped so glyphs stay sharp.
// `own_command`: its glyphs start a draw command. Binding the atlas joins an empty command
// to the one before when they match, so the new command is made after the binding.
void text_shape(ImDrawList* dl, const ShapeData& s, GlyphAtlas& atlas, bool own_command) {
  const LaidOutText& t = *s.text;
  const ImU32 col = to_imgui(s.color);
  if ((col >> 24) == 0) return;
  dl->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kGlyphAtlasTexture)));
  if (own_command && dl->CmdBuffer.back().ElemCount != 0) dl->AddDrawCmd();
  // Room for every glyph at once; blank ones (spaces) give theirs back at the end. The quads
  // are PrimRectUV's, written in place.
  const int n = static_cast<int>(t.glyphs.size());
  dl->PrimReserve(6 * n, 4 * n);
  ImDrawVert* v = dl->_VtxWritePtr;
  ImDrawIdx* ix = dl->_IdxWritePtr;
  auto idx = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  int drawn = 0;
  for (const PositionedGlyph& g : t.glyphs) {
    const auto placed = atlas.glyph(g.face, g.glyph, t.font.size);
    if (!placed) continue;
    const float x = round_half_away(s.a.x + g.position.x + placed->offset.x);
    const float y = round_half_away(s.a.y + g.position.y + placed->offset.y);
    const float x1 = x + placed->size.x, y1 = y + placed->size.y;
    const ImVec2 uv0 = iv(placed->uv_min), uv1 = iv(placed->uv_max);
    v[0] = ImDrawVert{{x, y}, uv0, col};
    v[1] = ImDrawVert{{x1, y}, {uv1.x, uv0.y}, col};
    v[2] = ImDrawVert{{x1, y1}, uv1, col};
    v[3] = ImDrawVert{{x, y1}, {uv0.x, uv1.y}, col};
    ix[0] = idx;
    ix[1] = static_cast<ImDrawIdx>(idx + 1);
    ix[2] = static_cast<ImDrawIdx>(idx + 2);
    ix[3] = idx;
    ix[4] = static_cast<ImDrawIdx>(idx + 2);
    ix[5] = static_cast<ImDrawIdx>(idx + 3);
    v += 4;
    ix += 6;
    idx = static_cast<ImDrawIdx>(idx + 4);
    ++drawn;
  }
  dl->_VtxWritePtr = v;
  dl->_IdxWritePtr = ix;
  dl->_VtxCurrentIdx += static_cast<unsigned>(4 * drawn);
  if (drawn < n) dl->PrimUnreserve(6 * (n - drawn), 4 * (n - drawn));
  dl->PopTextureID();
}

// ---- one shape ----

void one_shape(TessellationCache& cache, ImDrawList* dl, const ShapeData& s, GlyphAtlas& atlas,
               bool own_command = false) {
  switch (s.kind) {
    case ShapeKind::rect_filled:
      if (s.color.a != 0 && s.radii == Radii{}) {
        dl->AddRectFilled(iv(s.rect.min), iv(s.rect.max), to_imgui(s.color), 0.0f);  // the plain fill: most shapes
      } else if (s.color.a != 0) {
        const auto radius = corner_radii(s.rect, s.radii, 0);
        if (uniform(radius)) {
          if (radius[0] > 0.0f) rounded_fill(cache, dl, s.rect, radius[0], to_imgui(s.color));
          else dl->AddRectFilled(iv(s.rect.min), iv(s.rect.max), to_imgui(s.color), 0.0f);
        } else {
          // Corners of different radii (a panel rounded on one side): kept per size too.
          const ImU32 col = to_imgui(s.color);
          replayed(cache.uneven_fills, cache.frame, dl,
                   {s.rect.width(), s.rect.height(), radius[0], radius[1], radius[2], radius[3], 0.0f, 0.0f},
                   iv(s.rect.min), col, [&] {
                     rounded_path(dl, s.rect, radius);
                     dl->PathFillConvex(col);
                   });
        }
      }
      break;
    case ShapeKind::rect_stroke: {
      const float w = s.stroke.width;
      const float shift = s.stroke_kind == StrokeKind::inside ? -w * 0.5f
                          : s.stroke_kind == StrokeKind::outside ? w * 0.5f : 0.0f;
      const Rect r{s.rect.min - Vec2{shift, shift}, s.rect.max + Vec2{shift, shift}};
      if (r.width() > 0 && r.height() > 0 && s.stroke.color.a != 0) {
        const auto radius = corner_radii(r, s.radii, shift);
        if (uniform(radius)) {
          // Not AddRect: it moves the outline half a pixel inwards. Kept per size like fills.
          const ImU32 col = to_imgui(s.stroke.color);
          replayed(cache.rect_strokes, cache.frame, dl, {r.width(), r.height(), radius[0], w}, iv(r.min), col, [&] {
            dl->PathRect(iv(r.min), iv(r.max), radius[0]);
            dl->PathStroke(col, ImDrawFlags_Closed, w);
          });
        } else {
          rounded_path(dl, r, radius);
          dl->PathStroke(to_imgui(s.stroke.color), ImDrawFlags_Closed, w);
        }
      }
      break;
    }
    case ShapeKind::circle_filled: {
      // A dot's mesh depends only on its radius: kept per radius like the rounded fills.
      const ImU32 col = to_imgui(s.color);
      if ((col >> 24) == 0) break;
      replayed(cache.dots, cache.frame, dl, {s.radius, 0.0f, 0.0f, 2.0f}, iv(s.a), col,
               [&] { dl->AddCircleFilled(iv(s.a), s.radius, col); });
      break;
    }
    case ShapeKind::circle_stroke:
      dl->AddCircle(iv(s.a), s.radius, to_imgui(s.stroke.color), 0, s.stroke.width);
      break;
    case ShapeKind::line: {
      if (s.extra) {
        lines_shape(cache, dl, s.extra->lines);
        break;
      }
      const StrokePaint paint = stroke_paint(dl, s.stroke);
      line_shape(cache, dl, s.a, s.b, paint.col, paint.width);
      break;
    }
    case ShapeKind::path:
      path_shape(cache.scratch, dl, s);
      break;
    case ShapeKind::mesh: {
      // Written straight into the list. Neighbouring vertices mostly share a colour (a
      // strip's edges) between transparent ones (its fringe, no alpha: nothing to convert),
      // so each run is converted once.
      const std::vector<MeshVertex>& verts = s.extra->vertices;
      const std::vector<std::uint32_t>& idx = s.extra->indices;
      if (idx.empty()) break;
      const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
      dl->PrimReserve(static_cast<int>(idx.size()), static_cast<int>(verts.size()));
      const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
      Color last = Color::transparent();
      ImU32 col = 0;
      ImDrawVert* out = dl->_VtxWritePtr;
      for (const MeshVertex& v : verts) {
        if (v.color.a == 0) {
          *out++ = ImDrawVert{iv(v.position), uv, 0};
          continue;
        }
        if (!(v.color == last)) {
          last = v.color;
          col = to_imgui(last);
        }
        *out++ = ImDrawVert{iv(v.position), uv, col};
      }
      dl->_VtxWritePtr = out;
      dl->_VtxCurrentIdx += static_cast<unsigned>(verts.size());
      offset_indices(dl->_IdxWritePtr, idx.data(), idx.size(), base);
      dl->_IdxWritePtr += idx.size();
      break;
    }
    case ShapeKind::shadow:
      shadow_shape(cache, dl, s);
      break;
    case ShapeKind::text:
      text_shape(dl, s, atlas, own_command);
      break;
    case ShapeKind::image:
      if (s.color.a != 0)
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(s.texture)), iv(s.rect.min), iv(s.rect.max),
                     iv(s.a), iv(s.b), to_imgui(s.color));
      break;
  }
}

// ---- the shape lists ----

// The clip rectangle each list has now: a new draw command only where it changes.
struct ListClips {
  std::array<std::optional<Rect>, 4> current;
  std::array<std::uint32_t, 4> command{};  // the command tag of the list's last shape
};

// A kept mesh this large is drawn where it is stored; a smaller one costs less copied than
// referred to.
constexpr std::size_t kDrawnInPlace = 256;
bool in_place_size(const KeptMesh& m) { return m.vertex_count() >= kDrawnInPlace && m.index_count() > 0; }
// A group being kept with this many shapes is tessellated in a list of its own.
constexpr std::size_t kTessellatedApart = 1024;

void draw_in_place(ImDrawList* dl, std::vector<KeptDraw>& kept, const KeptMesh& m, ImVec2 origin, ImU32 col) {
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  kept.push_back({&m, origin.x, origin.y, col, uv.x, uv.y, dl->VtxBuffer.Size, dl->IdxBuffer.Size});
  dl->PrimReserve(3, 1);
  const auto at = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(origin, uv, 0);
  for (int k = 0; k < 3; ++k) dl->PrimWriteIdx(at);
}

bool drawn_in_place(const KeptDraws& kept, const KeptMesh& m) {
  for (const std::vector<KeptDraw>& list : kept.lists)
    for (const KeptDraw& d : list)
      if (d.mesh == &m) return true;
  return false;
}

void shapes_into(TessellationCache& cache, const std::array<ImDrawList*, 4>& lists,
                 const std::vector<ShapeData>& shapes, const LayerTransforms& transforms, GlyphAtlas& atlas,
                 ListClips& clips, const GroupMeshes* groups, KeptDraws& kept) {
  for (const ShapeData& s : shapes) {
    GroupMesh* group = nullptr;
    bool placed_shapes = false;  // a placed group drawn as its shapes
    if (s.is_slot) {
      if (!s.extra) continue;
      group = s.extra->group.get();
      // A group that cannot be kept is drawn as its shapes.
      if (!group || (group->state != GroupMesh::State::ready && (group->state == GroupMesh::State::refused || s.extra->slot.empty()))) {
        if (!s.extra->placed) {
          shapes_into(cache, lists, s.extra->slot, transforms, atlas, clips, groups, kept);
          continue;
        }
        group = nullptr;
        placed_shapes = true;
      }
    }
    if (s.clip.empty()) continue;
    const auto t = transforms.empty() ? transforms.end() : transforms.find(s.layer);
    const LayerTransform* transform = t == transforms.end() ? nullptr : &t->second;
    const Rect clip = (transform ? transform->apply(s.clip) : s.clip).clamped();
    const auto layer = static_cast<std::size_t>(s.layer.order);
    ImDrawList* dl = lists[layer];
    if (clips.current[layer] != clip) {
      if (clips.current[layer]) dl->PopClipRect();
      dl->PushClipRect(iv(clip.min), iv(clip.max), false);
      clips.current[layer] = clip;
    }
    const bool own_command = clips.command[layer] != s.command;
    if (own_command) {
      clips.command[layer] = s.command;
      if (!dl->CmdBuffer.empty() && dl->CmdBuffer.back().ElemCount != 0) dl->AddDrawCmd();
    }
    const int first = dl->VtxBuffer.Size;
    // A placed group's shapes are tessellated where they were painted, kept so, and moved.
    const auto move_placed = [&] {
      const ImVec2 o = iv(s.extra->origin);
      for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        v.pos.x += o.x;
        v.pos.y += o.y;
      }
    };
    if (placed_shapes) {
      for (const ShapeData& c : s.extra->slot)
        if (!c.is_slot) one_shape(cache, dl, c, atlas);
      move_placed();
    } else if (group) {
      const ImVec2 origin = iv(s.extra->origin);
      const ImU32 col = to_imgui(s.color);
      if (group->state == GroupMesh::State::ready) {
        // Made with other list settings: drawn once more as it is, painted and kept anew.
        // A layer transform moves vertices in the list, so those groups are copied.
        const bool current = made_for(group->mesh, dl);
        if (!current) group->state = GroupMesh::State::stale;
        if (current && !transform && in_place_size(group->mesh)) draw_in_place(dl, kept.lists[layer], group->mesh, origin, col);
        else replay(dl, group->mesh, origin, col);
      } else if (drawn_in_place(kept, group->mesh)) {
        // Painted again after this frame drew its mesh in place: drawn, the mesh left alone.
        for (const ShapeData& c : s.extra->slot) one_shape(cache, dl, c, atlas);
        if (s.extra->placed) move_placed();
      } else {
        const bool placed = s.extra->placed;
        // Kept where its mesh will be drawn from as it was drawn now: in its own coordinates,
        // or about an origin of 0 (moving it there and back could shift a vertex a hair).
        const bool may_refer = !transform && (placed || (origin.x == 0.0f && origin.y == 0.0f));
        // A group of many shapes (a whole take's notes and curves) is tessellated in a list
        // of its own, freed once the mesh is kept, so the frame's lists never keep its room.
        std::optional<ImDrawList> apart;
        if (may_refer && s.extra->slot.size() >= kTessellatedApart) {
          apart.emplace(dl->_Data);
          apart->_ResetForNewFrame();
          apart->Flags = dl->Flags;
          apart->_FringeScale = dl->_FringeScale;
          apart->PushTextureID(dl->_CmdHeader.TextureId);
          const ImVec4 c = dl->_CmdHeader.ClipRect;
          apart->PushClipRect({c.x, c.y}, {c.z, c.w}, false);
        }
        ImDrawList* into = apart ? &*apart : dl;
        const ListMark before = mark(into);
        const int commands = into->CmdBuffer.Size;
        for (const ShapeData& c : s.extra->slot) one_shape(cache, into, c, atlas);
        const Keep kept_as = keep(into, group->mesh, placed ? ImVec2{} : origin, col, before, group->own_colours,
                                  placed ? groups : nullptr);
        switch (kept_as) {
          case Keep::kept: group->state = GroupMesh::State::ready; break;
          case Keep::refused: group->state = GroupMesh::State::refused; break;
          case Keep::nothing_drawn: break;  // painted again next time
        }
        if (kept_as == Keep::kept && may_refer && in_place_size(group->mesh) && into->CmdBuffer.Size == commands) {
          // The mesh is drawn from where it is kept: what was just written goes back out.
          if (!apart) {
            kept.peak_vertices[layer] = std::max(kept.peak_vertices[layer], dl->VtxBuffer.Size);
            kept.peak_indices[layer] = std::max(kept.peak_indices[layer], dl->IdxBuffer.Size);
            dl->CmdBuffer.back().ElemCount -= static_cast<unsigned>(dl->IdxBuffer.Size - before.idx);
            dl->VtxBuffer.shrink(before.vtx);
            dl->IdxBuffer.shrink(before.idx);
            dl->_VtxCurrentIdx = before.base;
            dl->_VtxWritePtr = dl->VtxBuffer.Data + before.vtx;
            dl->_IdxWritePtr = dl->IdxBuffer.Data + before.idx;
          }
          draw_in_place(dl, kept.lists[layer], group->mesh, placed ? iv(s.extra->origin) : origin, col);
        } else if (apart) {
          // Not kept after all (or kept too small to refer to): drawn into the list itself.
          for (const ShapeData& c : s.extra->slot) one_shape(cache, dl, c, atlas);
          if (placed) move_placed();
        } else if (placed) {
          move_placed();
        }
      }
    } else {
      one_shape(cache, dl, s, atlas, own_command);
    }
    if (transform) {
      // Tessellated in layer coordinates (so strokes keep their corners), then placed.
      for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        const Vec2 p = clamp_coordinates(transform->apply(Vec2{v.pos.x, v.pos.y}));
        v.pos = iv(p);
      }
    }
  }
}

}  // namespace

void tessellate(TessellationCache& cache, const std::array<ImDrawList*, 4>& lists, const std::vector<ShapeData>& shapes,
                const LayerTransforms& transforms, GlyphAtlas& atlas, const GroupMeshes* groups, KeptDraws& kept) {
  ++cache.frame;
  for (std::vector<KeptDraw>& k : kept.lists) k.clear();
  kept.peak_vertices = {};
  kept.peak_indices = {};
  ListClips clips;
  shapes_into(cache, lists, shapes, transforms, atlas, clips, groups, kept);
  for (std::size_t i = 0; i < lists.size(); ++i)
    if (clips.current[i]) lists[i]->PopClipRect();
}

// ---- capturing the painted lists ----

namespace {

// ImGui's straight alpha back to premultiplied. Nearly every vertex is opaque or a fringe of
// no alpha, which need no arithmetic; the rest repeat their neighbours' colours.
struct StraightToPremultiplied {
  std::uint32_t last = 0;
  Color last_premultiplied{};
  Color operator()(std::uint32_t col) {
    if ((col >> 24) == 0xffu) return std::bit_cast<Color>(col);
    if ((col >> 24) == 0u) return Color{};
    if (col != last) {
      last = col;
      last_premultiplied = from_imgui(col);
    }
    return last_premultiplied;
  }
};
static_assert(std::endian::native == std::endian::little && sizeof(Color) == 4, "Color's bytes are ImU32's, R lowest");
static_assert(sizeof(PaintedVertex) == sizeof(ImDrawVert) && offsetof(PaintedVertex, uv) == offsetof(ImDrawVert, uv) &&
              offsetof(PaintedVertex, color) == offsetof(ImDrawVert, col));

// Iterators that a vector appends as a counted range: one capacity check per list and per
// command instead of one per element. Vertices are moved whole (the same fields in the same
// order), their colours converted after.
struct CapturedVertices {
  using iterator_category = std::forward_iterator_tag;
  using value_type = PaintedVertex;
  using difference_type = std::ptrdiff_t;
  using pointer = const PaintedVertex*;
  using reference = PaintedVertex;
  const ImDrawVert* at;
  PaintedVertex operator*() const { return std::bit_cast<PaintedVertex>(*at); }
  CapturedVertices& operator++() {
    ++at;
    return *this;
  }
  CapturedVertices operator++(int) {
    CapturedVertices was = *this;
    ++at;
    return was;
  }
  friend difference_type operator-(const CapturedVertices& a, const CapturedVertices& b) { return a.at - b.at; }
  friend bool operator==(const CapturedVertices& a, const CapturedVertices& b) { return a.at == b.at; }
};

template <class Index>
struct OffsetIndicesOf {
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::uint32_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::uint32_t*;
  using reference = std::uint32_t;
  const Index* at;
  std::uint32_t offset;
  std::uint32_t operator*() const { return offset + *at; }
  OffsetIndicesOf& operator++() {
    ++at;
    return *this;
  }
  OffsetIndicesOf operator++(int) {
    OffsetIndicesOf was = *this;
    ++at;
    return was;
  }
  friend difference_type operator-(const OffsetIndicesOf& a, const OffsetIndicesOf& b) { return a.at - b.at; }
  friend bool operator==(const OffsetIndicesOf& a, const OffsetIndicesOf& b) { return a.at == b.at; }
};
using OffsetIndices = OffsetIndicesOf<ImDrawIdx>;

// A kept mesh's vertices moved and coloured as a copy into a list would have them.
struct KeptVertices {
  using iterator_category = std::forward_iterator_tag;
  using value_type = PaintedVertex;
  using difference_type = std::ptrdiff_t;
  using pointer = const PaintedVertex*;
  using reference = PaintedVertex;
  const KeptDraw* d;
  std::size_t at;
  PaintedVertex operator*() const {
    const KeptPoint p = d->mesh->points[at];
    return {{d->x + p.x, d->y + p.y}, {d->u, d->v}, std::bit_cast<Color>(d->col & d->mesh->colour(at))};
  }
  KeptVertices& operator++() {
    ++at;
    return *this;
  }
  KeptVertices operator++(int) {
    KeptVertices was = *this;
    ++at;
    return was;
  }
  friend difference_type operator-(const KeptVertices& a, const KeptVertices& b) {
    return static_cast<difference_type>(a.at) - static_cast<difference_type>(b.at);
  }
  friend bool operator==(const KeptVertices& a, const KeptVertices& b) { return a.at == b.at; }
};

}  // namespace

void capture_lists(const std::array<ImDrawList*, 4>& lists, const KeptDraws& kept, PaintedFrame& out,
                   bool by_reference) {
  // Cleared, not replaced: a recycled frame's storage takes this one's lists.
  out.vertices.clear();
  out.indices.clear();
  out.commands.clear();
  out.meshes.clear();
  // Own-coloured meshes (drawn in white) are the same in every frame they are drawn.
  const auto referred = [&](const KeptDraw& d) { return by_reference && d.col == ~ImU32{0}; };
  std::size_t vertices = 0, indices = 0;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    vertices += static_cast<std::size_t>(lists[l]->VtxBuffer.Size);
    indices += static_cast<std::size_t>(lists[l]->IdxBuffer.Size);
    for (const KeptDraw& d : kept.lists[l])
      if (!referred(d)) {
        vertices += d.mesh->vertex_count();
        indices += d.mesh->index_count();
      }
  }
  // Reserved once, then appended: resizing would first zero what is written right after.
  // Growth stays geometric, so frames whose counts creep up do not reallocate each time.
  const auto grow = [](auto& list, std::size_t need) {
    if (need > list.capacity()) list.reserve(std::max(need, 2 * list.capacity()));
  };
  grow(out.vertices, vertices);
  grow(out.indices, indices);
  StraightToPremultiplied colours;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    const ImDrawList* dl = lists[l];
    const std::vector<KeptDraw>& in_place = kept.lists[l];
    const auto base = static_cast<std::uint32_t>(out.vertices.size());
    // The list's vertices with each stand-in's replaced by its mesh's, moved and coloured as
    // a copy into the list would have been (a mesh that goes by reference, by nothing).
    const ImDrawVert* v = dl->VtxBuffer.Data;
    int from = 0;
    for (const KeptDraw& d : in_place) {
      out.vertices.insert(out.vertices.end(), CapturedVertices{v + from}, CapturedVertices{v + d.vtx});
      if (!referred(d))
        out.vertices.insert(out.vertices.end(), KeptVertices{&d, 0}, KeptVertices{&d, d.mesh->vertex_count()});
      from = d.vtx + 1;
    }
    out.vertices.insert(out.vertices.end(), CapturedVertices{v + from}, CapturedVertices{v + dl->VtxBuffer.Size});
    for (auto i = out.vertices.begin() + base; i != out.vertices.end(); ++i) {
      const auto straight = std::bit_cast<std::uint32_t>(i->color);
      if ((straight >> 24) != 0xffu) i->color = colours(straight);  // opaque ones read the same
    }
    // A shape's indices name only its own vertices, so an index after a stand-in names a
    // vertex after it: every stand-in before it in index order moves it by its mesh's size.
    const ImDrawIdx* source = dl->IdxBuffer.Data;
    const auto copy = [&](int begin, int end, std::uint32_t offset) {
      if (end <= begin) return;
      // The first list's indices (most of a frame's) need no offset: copied as they are.
      if (offset == 0) out.indices.insert(out.indices.end(), source + begin, source + end);
      else out.indices.insert(out.indices.end(), OffsetIndices{source + begin, offset}, OffsetIndices{source + end, offset});
    };
    std::size_t next = 0;     // the next stand-in in index order
    std::uint32_t shift = 0;  // the vertices stand-ins before here added, less their own
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (cmd.ElemCount == 0 || cmd.UserCallback) continue;
      const Rect clip{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}};
      const auto texture = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      auto first = static_cast<std::uint32_t>(out.indices.size());
      const auto close = [&] {
        const auto now = static_cast<std::uint32_t>(out.indices.size());
        if (now > first) out.commands.push_back({clip, texture, first, now - first});
      };
      const std::uint32_t offset = base + cmd.VtxOffset;
      auto i = static_cast<int>(cmd.IdxOffset);
      const auto end = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
      for (; next < in_place.size() && in_place[next].idx < end; ++next) {
        const KeptDraw& d = in_place[next];
        copy(i, d.idx, offset + shift);
        i = d.idx + 3;
        const KeptMesh& m = *d.mesh;
        if (referred(d)) {
          // A command of its own drawing the mesh where it is kept; the stand-in's vertex
          // is gone from the frame's.
          close();
          const auto nv = static_cast<std::uint32_t>(m.vertex_count());
          const auto ni = static_cast<std::uint32_t>(m.index_count());
          out.commands.push_back({clip, texture, 0, ni, static_cast<std::uint32_t>(out.meshes.size())});
          out.meshes.push_back({m.revision, {d.x, d.y}, nv, ni, &m, {d.u, d.v}});
          first = static_cast<std::uint32_t>(out.indices.size());
          shift -= 1;
          continue;
        }
        const std::uint32_t at = base + static_cast<std::uint32_t>(d.vtx) + shift;
        // Read in runs through a buffer the cache holds, so that the bulk reader does it.
        std::array<std::uint32_t, 512> run;
        KeptIndexReader reader(m, 0);
        for (std::size_t left = m.index_count(); left > 0;) {
          const std::size_t n = std::min(left, run.size());
          reader.read(n, at, run.data());
          out.indices.insert(out.indices.end(), run.data(), run.data() + n);
          left -= n;
        }
        shift += static_cast<std::uint32_t>(m.vertex_count()) - 1;
      }
      copy(i, end, offset + shift);
      close();
    }
  }
}

// ---- painted meshes ----

void PaintedMesh::vertices(std::uint32_t first, std::span<PaintedVertex> out) const {
  const KeptMesh& m = *static_cast<const KeptMesh*>(kept);
  const std::size_t nv = m.vertex_count();
  const std::size_t n = first < nv ? std::min(out.size(), nv - first) : 0;
  std::uint32_t last_col = 0;
  Color last = from_imgui(0);
  for (std::size_t i = 0; i < n; ++i) {
    const KeptPoint p = m.points[first + i];
    const std::uint32_t col = m.colour(first + i);
    if (col != last_col) {
      last_col = col;
      last = from_imgui(col);
    }
    out[i] = {{p.x, p.y}, uv, last};
  }
}

void PaintedMesh::indices(std::uint32_t first, std::span<std::uint32_t> out) const {
  const KeptMesh& m = *static_cast<const KeptMesh*>(kept);
  const std::size_t total = m.index_count();
  const std::size_t n = first < total ? std::min(out.size(), total - first) : 0;
  if (n > 0) KeptIndexReader(m, first).read(n, 0, out.data());
}

}  // namespace ui_core
