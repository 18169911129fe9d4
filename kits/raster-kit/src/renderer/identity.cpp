/*
 * Computes and compares the keys that decide whether a mesh can reuse a layer drawn earlier. An
 * identity owns a prepared mesh (scaled, channel-ordered, wound) and its hash; a probe gets the
 * same hash straight from the input, without building a copy. An echo instead remembers the raw
 * input, so an unchanged primitive is recognised before anything is prepared. The hash is computed
 * along several paths that must feed the same words in the same order: rect, index, texture,
 * generation, drawn corners, index count. Equality is decided on bits, as the hash is.
 */
#include <bit>
#include <array>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pcm-core/cpu_dispatch.hpp"
#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

namespace {

// Each word goes through lowbias32 before it joins the chain. h can also be set to a running
// value, as in Fnv f{hashes[j]}, which continues a chain begun elsewhere.
struct Fnv {
  std::uint32_t h = 0x811C9DC5u;
  void word(std::uint32_t w) { h = (h ^ lowbias32(w)) * 16777619u; }
  // The low half goes first: 0x0000000100000002 is hashed as word(2), then word(1).
  void wide(std::uint64_t w) {
    word(static_cast<std::uint32_t>(w));
    word(static_cast<std::uint32_t>(w >> 32));
  }
  // Hashes the bit pattern, so 0.0 and -0.0 give different words. The comparisons below use memcmp
  // on floats and make the same distinction.
  void real(float f) { word(std::bit_cast<std::uint32_t>(f)); }
};

}  // namespace

MeshIdentity mesh_identity(std::uint64_t index, const Vec4& rect, PreparedMesh mesh,
                           const TextureCache& textures) {
  MeshIdentity id;
  id.mesh = std::move(mesh);
  mesh_identity_fill(id, index, rect, textures);
  return id;
}

// Expects id.mesh to be prepared already and fills in the rest around it. Indices are used
// unchecked, so they must lie within the vertex list.
void mesh_identity_fill(MeshIdentity& id, std::uint64_t index, const Vec4& rect,
                        const TextureCache& textures) {
  const PreparedMesh& mesh = id.mesh;
  id.generation = texture_generation(textures, mesh.texture);
  id.rect = rect;
  id.index = index;
  Fnv f;
  // These head words come in the same order as in prepare_and_hash_head and mesh_probe. A change
  // to one of the three must be made in all, or equal meshes stop finding each other by hash.
  for (float r : rect) f.real(r);
  f.wide(index);
  f.word(mesh.texture.kind);
  f.wide(mesh.texture.number);
  f.wide(id.generation);
  // Vertices in index order: the hash follows what is drawn, not how it is shared.
  for (std::uint32_t i : mesh.indices) {
    const MeshVertex& v = mesh.vertices[i];
    f.real(v.x);
    f.real(v.y);
    f.real(v.u);
    f.real(v.v);
    f.word(v.colour);
  }
  // Vertices that no index names never enter the hash. mesh_identity_eq still compares them, so
  // two meshes differing only there share a hash but are not equal.
  f.word(static_cast<std::uint32_t>(mesh.indices.size()));
  id.hash = f.h;
}

namespace {

constexpr std::uint32_t kFnvPrime = 16777619u;

// Prepares and winds the mesh into `id` and hashes everything before the vertices.
std::uint32_t prepare_and_hash_head(const IdentityJob& job, ChannelOrder order, float ppp) {
  const InputMesh& mesh = *job.mesh;
  MeshIdentity& id = *job.id;
  PreparedMesh& out = id.mesh;
  out.texture = mesh.texture;
  // An id that served an earlier mesh keeps its vector capacity here, so refilling it often needs
  // no allocation.
  out.vertices.resize(mesh.vertices.size());
  const bool bgra = order == ChannelOrder::Bgra;
  for (std::size_t k = 0; k < mesh.vertices.size(); ++k) {
    const MeshVertex& v = mesh.vertices[k];
    out.vertices[k] = MeshVertex{v.x * ppp, v.y * ppp, v.u, v.v, bgra ? swap_red_blue(v.colour) : v.colour};
  }
  const std::vector<std::uint32_t>& in = mesh.indices;
  out.indices.resize(in.size());
  const std::vector<MeshVertex>& vs = out.vertices;
  std::size_t t = 0;
  // Written as t + 2 < size so that an empty list cannot wrap below zero. With 7 indices the loop
  // handles t = 0 and 3, and the index at 6 is copied as it is further down.
  for (; t + 2 < in.size(); t += 3) {
    const std::uint32_t i0 = in[t];
    std::uint32_t i1 = in[t + 1], i2 = in[t + 2];
    const float d1x = vs[i1].x - vs[i0].x, d1y = vs[i1].y - vs[i0].y;
    const float d2x = vs[i2].x - vs[i0].x, d2y = vs[i2].y - vs[i0].y;
    // Compares the two products of the cross product, on positions already scaled. Corners (0,0),
    // (0,1), (1,0) give 1 > 0 and are swapped; (0,0), (1,0), (0,1) give 0 > 1 and stay. A triangle
    // without area, or with a NaN coordinate, keeps its order. wound and mesh_probe repeat this
    // exact expression so that rounding cannot make them choose differently.
    if (d2x * d1y > d2y * d1x) std::swap(i1, i2);
    out.indices[t] = i0;
    out.indices[t + 1] = i1;
    out.indices[t + 2] = i2;
  }
  for (; t < in.size(); ++t) out.indices[t] = in[t];
  id.generation = job.generation;
  id.rect = job.rect;
  id.index = job.index;
  Fnv f;
  for (float r : job.rect) f.real(r);
  f.wide(job.index);
  f.word(mesh.texture.kind);
  f.wide(mesh.texture.number);
  f.wide(job.generation);
  // An unfinished hash: the caller still has to chain the corners in index order and then the
  // index count.
  return f.h;
}

// lowbias32 of every word, eight at a time in the AVX2 copy (SSE2 has no 32-bit multiply).
MERROW_TARGET_CLONES("avx2", "default")
void mix_words(std::uint32_t* words, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) words[k] = lowbias32(words[k]);
}

// The five mixed words of every vertex (x, y, u, v, colour: the vertex's own words, in hash
// order): a vertex named by several indices is mixed once.
void mix_vertices(const std::vector<MeshVertex>& vs, std::uint32_t* words) {
  static_assert(sizeof(MeshVertex) == 5 * sizeof(std::uint32_t) && offsetof(MeshVertex, colour) == 16);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (vs.empty()) return;
  // The words are mixed in this copy; the vertices themselves stay as they are, since they are
  // drawn and compared later.
  std::memcpy(words, vs.data(), vs.size() * sizeof(MeshVertex));
  mix_words(words, 5 * vs.size());
}

// Equals five Fnv::word calls, except that w is mixed by lowbias32 beforehand. Both must keep the
// same xor-then-multiply step for the batch and single builds to agree.
inline std::uint32_t chain_vertex(std::uint32_t h, const std::uint32_t* w) {
  h = (h ^ w[0]) * kFnvPrime;
  h = (h ^ w[1]) * kFnvPrime;
  h = (h ^ w[2]) * kFnvPrime;
  h = (h ^ w[3]) * kFnvPrime;
  return (h ^ w[4]) * kFnvPrime;
}

}  // namespace

// Fills the id of each job with the result mesh_identity_build would give, in three passes:
// prepare and hash the heads, mix all vertex words, then chain them. Jobs must point at distinct
// ids, because each id holds its job's prepared mesh until the end. The scratch is resized on
// entry and carries nothing but capacity from one call to the next.
void mesh_identities_build(std::span<const IdentityJob> jobs, ChannelOrder order,
                           float pixels_per_point, IdentityScratch& scratch) {
  std::vector<std::uint32_t>& hashes = scratch.hashes;
  std::vector<std::size_t>& offsets = scratch.offsets;
  std::vector<std::size_t>& by_size = scratch.by_size;
  hashes.resize(jobs.size());
  offsets.resize(jobs.size() + 1);
  by_size.resize(jobs.size());
  offsets[0] = 0;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    hashes[j] = prepare_and_hash_head(jobs[j], order, pixels_per_point);
    // Where each mesh's words begin in the shared array: meshes of 4 and 3 vertices give offsets
    // 0, 20 and 35, the last being the total.
    offsets[j + 1] = offsets[j] + 5 * jobs[j].mesh->vertices.size();
    by_size[j] = j;
  }
  // Sized once, after all offsets are known, so the pointers taken into it below stay valid.
  scratch.words.resize(offsets.back());
  for (std::size_t j = 0; j < jobs.size(); ++j) mix_vertices(jobs[j].id->mesh.vertices, scratch.words.data() + offsets[j]);
  // Each hash is one chain of multiplies, each waiting for the last: four meshes of like
  // length are chained side by side, so four multiplies are in flight at once.
  std::sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    // Longest first. The loops below depend on it: within a group of four, a has at least as many
    // indices as b, b as c, and c as d.
    return jobs[a].mesh->indices.size() > jobs[b].mesh->indices.size();
  });
  const auto indices_of = [&](std::size_t j) { return std::span<const std::uint32_t>(jobs[j].id->mesh.indices); };
  const auto words_of = [&](std::size_t j) { return scratch.words.data() + offsets[j]; };
  std::size_t g = 0;
  for (; g + 4 <= by_size.size(); g += 4) {
    const std::size_t a = by_size[g], b = by_size[g + 1], c = by_size[g + 2], d = by_size[g + 3];
    const auto ia = indices_of(a), ib = indices_of(b), ic = indices_of(c), idx_d = indices_of(d);
    const std::uint32_t *wa = words_of(a), *wb = words_of(b), *wc = words_of(c), *wd = words_of(d);
    std::uint32_t ha = hashes[a], hb = hashes[b], hc = hashes[c], hd = hashes[d];
    const std::size_t common = idx_d.size();  // the shortest of the four
    for (std::size_t k = 0; k < common; ++k) {
      ha = chain_vertex(ha, wa + 5 * std::size_t{ia[k]});
      hb = chain_vertex(hb, wb + 5 * std::size_t{ib[k]});
      hc = chain_vertex(hc, wc + 5 * std::size_t{ic[k]});
      hd = chain_vertex(hd, wd + 5 * std::size_t{idx_d[k]});
    }
    // The shorter chains drop out one by one. With 12, 9, 6 and 3 indices, four run together up to
    // 3, three up to 6, two up to 9, and the first goes on alone to 12.
    for (std::size_t k = common; k < ic.size(); ++k) {
      ha = chain_vertex(ha, wa + 5 * std::size_t{ia[k]});
      hb = chain_vertex(hb, wb + 5 * std::size_t{ib[k]});
      hc = chain_vertex(hc, wc + 5 * std::size_t{ic[k]});
    }
    for (std::size_t k = ic.size(); k < ib.size(); ++k) {
      ha = chain_vertex(ha, wa + 5 * std::size_t{ia[k]});
      hb = chain_vertex(hb, wb + 5 * std::size_t{ib[k]});
    }
    for (std::size_t k = ib.size(); k < ia.size(); ++k) ha = chain_vertex(ha, wa + 5 * std::size_t{ia[k]});
    hashes[a] = ha;
    hashes[b] = hb;
    hashes[c] = hc;
    hashes[d] = hd;
  }
  // The one to three meshes left after the groups of four: with 6 jobs, g is 4 here and two are
  // chained singly.
  for (; g < by_size.size(); ++g) {
    const std::size_t a = by_size[g];
    const std::uint32_t* w = words_of(a);
    std::uint32_t h = hashes[a];
    for (const std::uint32_t i : indices_of(a)) h = chain_vertex(h, w + 5 * std::size_t{i});
    hashes[a] = h;
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    // The running hash seeds the Fnv, so the index count becomes the last word, as on the other
    // paths.
    Fnv f{hashes[j]};
    f.word(static_cast<std::uint32_t>(jobs[j].mesh->indices.size()));
    jobs[j].id->hash = f.h;
  }
}

// One mesh without scratch space: its words are mixed as they are chained, so a shared vertex is
// mixed again at each use. The generation comes from the caller, not from a texture cache.
// Whatever id held before is overwritten, its storage reused.
void mesh_identity_build(const InputMesh& mesh, ChannelOrder order, float pixels_per_point,
                         std::uint64_t index, const Vec4& rect, std::uint64_t generation,
                         MeshIdentity& id) {
  const IdentityJob job{.mesh = &mesh, .index = index, .rect = rect, .generation = generation, .id = &id};
  Fnv f{prepare_and_hash_head(job, order, pixels_per_point)};
  for (const std::uint32_t i : id.mesh.indices) {
    const MeshVertex& v = id.mesh.vertices[i];
    f.real(v.x);
    f.real(v.y);
    f.real(v.u);
    f.real(v.v);
    f.word(v.colour);
  }
  f.word(static_cast<std::uint32_t>(id.mesh.indices.size()));
  id.hash = f.h;
}

namespace {

// Must produce the same bits as the loop in prepare_and_hash_head. mesh_probe_eq compares with
// memcmp, so the slightest rounding difference would turn a match into a redraw.
MeshVertex prepared(const MeshVertex& v, ChannelOrder order, float ppp) {
  return MeshVertex{v.x * ppp, v.y * ppp, v.u, v.v,
                    order == ChannelOrder::Bgra ? swap_red_blue(v.colour) : v.colour};
}

// The indices of triangle t as prepare_mesh leaves them (the last two swapped for the
// other winding), from the prepared positions.
std::array<std::uint32_t, 3> wound(const InputMesh& m, std::size_t t, ChannelOrder order,
                                   float ppp) {
  // t is the position of the triangle's first index, not the triangle's number: the second
  // triangle is t = 3.
  const std::uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
  const MeshVertex p0 = prepared(m.vertices[i0], order, ppp);
  const MeshVertex p1 = prepared(m.vertices[i1], order, ppp);
  const MeshVertex p2 = prepared(m.vertices[i2], order, ppp);
  const float d1x = p1.x - p0.x, d1y = p1.y - p0.y;
  const float d2x = p2.x - p0.x, d2y = p2.y - p0.y;
  if (d2x * d1y > d2y * d1x) return {i0, i2, i1};
  return {i0, i1, i2};
}

}  // namespace

// Hashes the input as if it had been prepared, allocating nothing. The probe keeps a pointer to
// mesh, which must outlive it and stay unchanged while it is in use.
MeshProbe mesh_probe(std::uint64_t index, const Vec4& rect, const InputMesh& mesh,
                     ChannelOrder order, float pixels_per_point, const TextureCache& textures) {
  MeshProbe p{.mesh = &mesh, .order = order, .pixels_per_point = pixels_per_point, .rect = rect,
              .index = index, .generation = texture_generation(textures, mesh.texture), .hash = 0};
  Fnv f;
  for (float r : rect) f.real(r);
  f.wide(index);
  f.word(mesh.texture.kind);
  f.wide(mesh.texture.number);
  f.wide(p.generation);
  const auto add = [&f](const MeshVertex& v) {
    f.real(v.x);
    f.real(v.y);
    f.real(v.u);
    f.real(v.v);
    f.word(v.colour);
  };
  // Each corner is prepared once and serves both the winding test and the hash; this runs
  // over every changed mesh each frame.
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const MeshVertex p0 = prepared(mesh.vertices[mesh.indices[t]], order, pixels_per_point);
    const MeshVertex p1 = prepared(mesh.vertices[mesh.indices[t + 1]], order, pixels_per_point);
    const MeshVertex p2 = prepared(mesh.vertices[mesh.indices[t + 2]], order, pixels_per_point);
    const float d1x = p1.x - p0.x, d1y = p1.y - p0.y;
    const float d2x = p2.x - p0.x, d2y = p2.y - p0.y;
    add(p0);
    // The corners are hashed in the order prepare_and_hash_head would store them, so the winding
    // swap shows in both hashes alike.
    if (d2x * d1y > d2y * d1x) {
      add(p2);
      add(p1);
    } else {
      add(p1);
      add(p2);
    }
  }
  f.word(static_cast<std::uint32_t>(mesh.indices.size()));
  p.hash = f.h;
  return p;
}

// Compares contents and never looks at the hash, so it also works on a probe whose hash was left
// at 0. The cheap fields come first; vertices are prepared again one at a time and the first
// difference ends the search.
bool mesh_probe_eq(const MeshIdentity& id, const MeshProbe& probe) {
  const InputMesh& m = *probe.mesh;
  if (id.index != probe.index || id.generation != probe.generation) return false;
  // By bits, so a NaN equals itself and the result agrees with the hash.
  if (std::memcmp(id.rect.data(), probe.rect.data(), sizeof(Vec4)) != 0) return false;
  if (!(id.mesh.texture == m.texture)) return false;
  // Equal counts are needed before the loops below, which index both meshes with one counter.
  if (id.mesh.indices.size() != m.indices.size() || id.mesh.vertices.size() != m.vertices.size()) {
    return false;
  }
  for (std::size_t k = 0; k < m.vertices.size(); ++k) {
    const MeshVertex v = prepared(m.vertices[k], probe.order, probe.pixels_per_point);
    if (std::memcmp(&v, &id.mesh.vertices[k], sizeof(MeshVertex)) != 0) return false;
  }
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const auto w = wound(m, t, probe.order, probe.pixels_per_point);
    if (w[0] != id.mesh.indices[t] || w[1] != id.mesh.indices[t + 1] ||
        w[2] != id.mesh.indices[t + 2]) {
      return false;
    }
  }
  return true;
}

// Takes over the probe's hash without computing it again. The probe must come from mesh_probe, and
// mesh must be its input prepared with the same order and scale.
MeshIdentity identity_of_probe(const MeshProbe& probe, PreparedMesh mesh) {
  MeshIdentity id;
  id.mesh = std::move(mesh);
  id.rect = probe.rect;
  id.index = probe.index;
  id.generation = probe.generation;
  id.hash = probe.hash;
  return id;
}

MeshEcho mesh_echo(const ClippedPrimitive& primitive, float pixels_per_point,
                   std::uint64_t generation) {
  MeshEcho e;
  mesh_echo_assign(e, primitive, pixels_per_point, generation);
  return e;
}

// Records the input as it came, before scaling or channel swapping. The echo's layer and identity
// pointers are left alone; setting them is up to the caller. Clearing the lists keeps their
// capacity for the next copy.
void mesh_echo_assign(MeshEcho& e, const ClippedPrimitive& primitive, float pixels_per_point,
                      std::uint64_t generation) {
  e.clip = primitive.clip;
  e.pixels_per_point = pixels_per_point;
  e.generation = generation;
  e.indices.clear();
  e.vertices.clear();
  if (primitive.mesh) {
    const InputMesh& m = *primitive.mesh;
    e.texture = m.texture;
    e.serial = m.serial;
    e.index_count = m.indices.size();
    e.vertex_count = m.vertices.size();
    // A mesh with a serial is remembered by serial and counts alone; only one without needs its
    // lists copied for a later comparison.
    if (m.serial == 0) {
      e.indices.assign(m.indices.begin(), m.indices.end());
      e.vertices.assign(m.vertices.begin(), m.vertices.end());
    }
  } else {
    e.texture = {};
    e.serial = 0;
    e.index_count = 0;
    e.vertex_count = 0;
  }
}

// True only when drawing this primitive would repeat the input the echo recorded. A primitive
// without a mesh never matches, even against an echo of another such primitive.
bool echo_matches(const MeshEcho& echo, const ClippedPrimitive& primitive, float pixels_per_point,
                  std::uint64_t generation) {
  if (!primitive.mesh) return false;
  const InputMesh& m = *primitive.mesh;
  if (echo.generation != generation || !(echo.texture == m.texture)) return false;
  if (std::bit_cast<std::uint32_t>(echo.pixels_per_point) !=
      std::bit_cast<std::uint32_t>(pixels_per_point)) {
    return false;
  }
  if (std::memcmp(echo.clip.data(), primitive.clip.data(), sizeof(Vec4)) != 0) return false;
  if (echo.index_count != m.indices.size() || echo.vertex_count != m.vertices.size()) return false;
  // A serial names the lists: another one almost always means other lists, and comparing
  // them would cost as much as drawing anew. An equal input under a new serial still finds
  // its layer through the identity.
  if (echo.serial != 0) return m.serial == echo.serial;
  // Reached when the echo has no serial, so it holds full copies. The counts were found equal
  // above, which keeps memcmp within both lists; empty ones are skipped because their data may be
  // null.
  return (m.indices.empty() || std::memcmp(echo.indices.data(), m.indices.data(),
                                           m.indices.size() * sizeof(std::uint32_t)) == 0) &&
         (m.vertices.empty() || std::memcmp(echo.vertices.data(), m.vertices.data(),
                                            m.vertices.size() * sizeof(MeshVertex)) == 0);
}

// An exact comparison that leaves the hash out, so two different meshes with colliding hashes
// still count as different.
bool mesh_identity_eq(const MeshIdentity& a, const MeshIdentity& b) {
  static_assert(sizeof(MeshVertex) == 5 * sizeof(std::uint32_t), "vertices compare bit for bit");
  if (a.index != b.index || a.generation != b.generation) return false;
  if (std::memcmp(a.rect.data(), b.rect.data(), sizeof(Vec4)) != 0) return false;
  if (!(a.mesh.texture == b.mesh.texture)) return false;
  if (a.mesh.indices != b.mesh.indices) return false;
  if (a.mesh.vertices.size() != b.mesh.vertices.size()) return false;
  return a.mesh.vertices.empty() ||
         std::memcmp(a.mesh.vertices.data(), b.mesh.vertices.data(),
                     a.mesh.vertices.size() * sizeof(MeshVertex)) == 0;
}

}  // namespace raster_kit
