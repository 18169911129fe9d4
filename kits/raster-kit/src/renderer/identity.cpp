#include <bit>
#include <array>
#include <cstring>

#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

namespace {

struct Fnv {
  std::uint32_t h = 0x811C9DC5u;
  void word(std::uint32_t w) { h = (h ^ lowbias32(w)) * 16777619u; }
  void wide(std::uint64_t w) {
    word(static_cast<std::uint32_t>(w));
    word(static_cast<std::uint32_t>(w >> 32));
  }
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

void mesh_identity_fill(MeshIdentity& id, std::uint64_t index, const Vec4& rect,
                        const TextureCache& textures) {
  const PreparedMesh& mesh = id.mesh;
  id.generation = texture_generation(textures, mesh.texture);
  id.rect = rect;
  id.index = index;
  Fnv f;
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
  f.word(static_cast<std::uint32_t>(mesh.indices.size()));
  id.hash = f.h;
}

void mesh_identity_build(const InputMesh& mesh, ChannelOrder order, float pixels_per_point,
                         std::uint64_t index, const Vec4& rect, std::uint64_t generation,
                         MeshIdentity& id) {
  PreparedMesh& out = id.mesh;
  out.texture = mesh.texture;
  out.vertices.resize(mesh.vertices.size());
  const bool bgra = order == ChannelOrder::Bgra;
  for (std::size_t k = 0; k < mesh.vertices.size(); ++k) {
    const MeshVertex& v = mesh.vertices[k];
    out.vertices[k] = MeshVertex{v.x * pixels_per_point, v.y * pixels_per_point, v.u, v.v,
                                 bgra ? swap_red_blue(v.colour) : v.colour};
  }
  id.generation = generation;
  id.rect = rect;
  id.index = index;
  Fnv f;
  for (float r : rect) f.real(r);
  f.wide(index);
  f.word(mesh.texture.kind);
  f.wide(mesh.texture.number);
  f.wide(generation);
  const auto add = [&f](const MeshVertex& v) {
    f.real(v.x);
    f.real(v.y);
    f.real(v.u);
    f.real(v.v);
    f.word(v.colour);
  };
  const std::vector<std::uint32_t>& in = mesh.indices;
  out.indices.resize(in.size());
  const std::vector<MeshVertex>& vs = out.vertices;
  std::size_t t = 0;
  for (; t + 2 < in.size(); t += 3) {
    const std::uint32_t i0 = in[t];
    std::uint32_t i1 = in[t + 1], i2 = in[t + 2];
    const MeshVertex& p0 = vs[i0];
    const float d1x = vs[i1].x - p0.x, d1y = vs[i1].y - p0.y;
    const float d2x = vs[i2].x - p0.x, d2y = vs[i2].y - p0.y;
    if (d2x * d1y > d2y * d1x) std::swap(i1, i2);
    out.indices[t] = i0;
    out.indices[t + 1] = i1;
    out.indices[t + 2] = i2;
    add(p0);
    add(vs[i1]);
    add(vs[i2]);
  }
  for (; t < in.size(); ++t) {
    out.indices[t] = in[t];
    add(vs[in[t]]);
  }
  f.word(static_cast<std::uint32_t>(in.size()));
  id.hash = f.h;
}

namespace {

MeshVertex prepared(const MeshVertex& v, ChannelOrder order, float ppp) {
  return MeshVertex{v.x * ppp, v.y * ppp, v.u, v.v,
                    order == ChannelOrder::Bgra ? swap_red_blue(v.colour) : v.colour};
}

// The indices of triangle t as prepare_mesh leaves them (the last two swapped for the
// other winding), from the prepared positions.
std::array<std::uint32_t, 3> wound(const InputMesh& m, std::size_t t, ChannelOrder order,
                                   float ppp) {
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

bool mesh_probe_eq(const MeshIdentity& id, const MeshProbe& probe) {
  const InputMesh& m = *probe.mesh;
  if (id.index != probe.index || id.generation != probe.generation) return false;
  if (std::memcmp(id.rect.data(), probe.rect.data(), sizeof(Vec4)) != 0) return false;
  if (!(id.mesh.texture == m.texture)) return false;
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
  return (m.indices.empty() || std::memcmp(echo.indices.data(), m.indices.data(),
                                           m.indices.size() * sizeof(std::uint32_t)) == 0) &&
         (m.vertices.empty() || std::memcmp(echo.vertices.data(), m.vertices.data(),
                                            m.vertices.size() * sizeof(MeshVertex)) == 0);
}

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
