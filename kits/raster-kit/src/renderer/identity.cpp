#include <bit>
#include <cstring>

#include "raster-kit/tile_pipeline.hpp"

namespace raster_kit {

std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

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
  id.mesh = std::move(mesh);
  return id;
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
