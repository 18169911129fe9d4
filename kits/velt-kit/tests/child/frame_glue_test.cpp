// The toolkit's painted frame as renderer input: meshes per command, the texture delta, and
// vectors that keep their capacity between frames.
#include <gtest/gtest.h>

#include "velt-kit/child/frame_glue.hpp"

namespace velt_kit {
namespace {

// Builds the painted frame most of these tests start from. A command holds its clip, its texture,
// its first index and its index count, so the second one, 3 and 6, takes indices 3 to 8: vertices
// 4, 5, 6 and then 6, 5, 4. No index names vertex 3, which leaves a gap between the two commands'
// vertices.
ui_core::FrameOutput two_commands() {
  ui_core::FrameOutput out;
  ui_core::PaintedFrame& p = out.painted;
  for (int i = 0; i < 7; ++i)
    p.vertices.push_back({{static_cast<float>(i), 1.0f}, {0.5f, 0.25f}, ui_core::Color{10, 20, 30, 40}});
  p.indices = {0, 1, 2, 4, 5, 6, 6, 5, 4};
  p.commands.push_back({{{0, 0}, {100, 50}}, 0, 0, 3});
  p.commands.push_back({{{1, 2}, {3, 4}}, ui_core::kGlyphAtlasTexture, 3, 6});
  p.commands.push_back({{{1, 2}, {3, 4}}, 0, 6, 9});  // runs past the index list: skipped
  ui_core::TextureUpdate atlas;
  atlas.width = 2;
  atlas.height = 1;
  // Two pixels of four bytes each, red first. The second, 5 6 7 8, is expected further down as the
  // word 0x08070605.
  atlas.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  out.atlas_update = atlas;
  return out;
}

TEST(FrameGlue, MeshesPerCommandAndTheTextureDelta) {
  FrameGlue glue;
  const ui_core::FrameOutput out = two_commands();
  glue_frame(glue, out);
  const auto prims = glued_primitives(glue);
  // Three commands went in; the skipped one leaves no empty primitive behind.
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_EQ(prims[0].clip[2], 100.0f);
  ASSERT_TRUE(prims[1].mesh);
  const raster_kit::InputMesh& atlas_mesh = *prims[1].mesh;
  EXPECT_EQ(atlas_mesh.texture, (raster_kit::TextureId{0, 2}));
  EXPECT_EQ(atlas_mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0})) << "rebased on the lowest vertex";
  ASSERT_EQ(atlas_mesh.vertices.size(), 3u);
  EXPECT_EQ(atlas_mesh.vertices[0].x, 4.0f);
  // In hex 10, 20, 30, 40 are 0A, 14, 1E, 28, so alpha ends in the top byte.
  EXPECT_EQ(atlas_mesh.vertices[0].colour, 0x281E140Au) << "premultiplied bytes as they are, red in byte 0";
  EXPECT_EQ(prims[0].mesh->texture, (raster_kit::TextureId{0, 0}));

  // The white texel goes first, under the id that a command with texture 0 is drawn with; the
  // atlas follows.
  ASSERT_EQ(glue.delta.set.size(), 2u);
  EXPECT_EQ(glue.delta.set[0].id, (raster_kit::TextureId{0, 0}));
  EXPECT_EQ(glue.delta.set[0].pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(glue.delta.set[1].id, (raster_kit::TextureId{0, 2}));
  EXPECT_EQ(glue.delta.set[1].pixels[1], 0x08070605u);
}

TEST(FrameGlue, SteadyFramesKeepTheirCapacityAndSendTheWhiteTexelOnce) {
  FrameGlue glue;
  ui_core::FrameOutput out = two_commands();
  glue_frame(glue, out);
  out.atlas_update.reset();
  glue_frame(glue, out);
  EXPECT_TRUE(glue.delta.set.empty());
  // Taken after the second frame, then compared after five more: an equal address shows that
  // neither the vertex list nor the primitive list was allocated again.
  const void* vertices = glue.primitives[1].mesh->vertices.data();
  const void* prims = glue.primitives.data();
  for (int i = 0; i < 5; ++i) glue_frame(glue, out);
  EXPECT_EQ(glue.primitives[1].mesh->vertices.data(), vertices);
  EXPECT_EQ(glue.primitives.data(), prims);
  // The reset forgets what the renderer was sent. The atlas update is still empty, so the next
  // delta can hold the white texel alone.
  glue_renderer_reset(glue);
  glue_frame(glue, out);
  ASSERT_EQ(glue.delta.set.size(), 1u) << "a new renderer gets the white texel again";
  EXPECT_EQ(glued_primitives(glue)[1].mesh->texture, (raster_kit::TextureId{0, 0}))
      << "the atlas is not with the new renderer yet: white";
}

// A mesh keeps its serial while its lists stay as they were; any change, in a vertex or in
// an index, names it anew, and no other glue ever hands out the same serial.
TEST(FrameGlue, SerialsNameUnchangedLists) {
  FrameGlue glue;
  ui_core::FrameOutput out = two_commands();
  // Reads the primitives afresh on each call, so a pair kept from an earlier frame can be compared
  // with the current one.
  const auto serials = [&] {
    const auto prims = glued_primitives(glue);
    return std::pair{prims[0].mesh->serial, prims[1].mesh->serial};
  };
  glue_frame(glue, out);
  const auto first = serials();
  EXPECT_NE(first.first, 0u);
  EXPECT_NE(first.first, first.second);
  glue_frame(glue, out);
  EXPECT_EQ(serials(), first);

  // Alpha goes from 40 to 41 in a vertex that the first command never indexes, so that mesh has to
  // keep its serial.
  out.painted.vertices[5].color.a = 41;  // in the second command only
  glue_frame(glue, out);
  EXPECT_EQ(serials().first, first.first);
  EXPECT_NE(serials().second, first.second);
  const auto second = serials();
  // Indices 4, 5 become 5, 4. The lowest vertex is still 4, so the rebased list starts 1, 0 and
  // the copied vertices stay equal: the index list alone tells the two frames apart.
  std::swap(out.painted.indices[3], out.painted.indices[4]);  // same vertices, other order
  glue_frame(glue, out);
  EXPECT_NE(serials().second, second.second);
  EXPECT_EQ(glued_primitives(glue)[1].mesh->indices, (std::vector<std::uint32_t>{1, 0, 2, 2, 1, 0}));

  FrameGlue other;
  glue_frame(other, out);
  EXPECT_NE(glued_primitives(other)[0].mesh->serial, serials().first);
  EXPECT_NE(glued_primitives(other)[1].mesh->serial, serials().second);
}

// Lists longer than a vector register: the lowest vertex and a changed index may sit in any
// lane or in the tail after the last full group.
TEST(FrameGlue, LongListsAreRebasedAndComparedToTheLastIndex) {
  ui_core::FrameOutput out;
  ui_core::PaintedFrame& p = out.painted;
  for (int i = 0; i < 60; ++i)
    p.vertices.push_back({{static_cast<float>(i), 0.0f}, {0.0f, 0.0f}, ui_core::Color{1, 2, 3, 4}});
  // Thirteen triangles sliding down from 40, 41, 42 to 28, 29, 30, which makes 39 indices.
  for (std::uint32_t t = 0; t < 13; ++t) p.indices.insert(p.indices.end(), {40 - t, 41 - t, 42 - t});
  p.indices.insert(p.indices.end(), {59, 18, 17});  // the highest and the lowest last: 42 indices
  p.commands.push_back({{{0, 0}, {100, 50}}, 0, 0, static_cast<std::uint32_t>(p.indices.size())});
  FrameGlue glue;
  glue_frame(glue, out);
  const raster_kit::InputMesh& mesh = *glued_primitives(glue)[0].mesh;
  // The mesh takes the whole span from lowest to highest vertex, 59 - 17 + 1 = 43, including those
  // no index names, such as 19 to 27.
  ASSERT_EQ(mesh.vertices.size(), 43u) << "vertices 17 to 59";
  EXPECT_EQ(mesh.vertices[0].x, 17.0f);
  ASSERT_EQ(mesh.indices.size(), 42u);
  // 40 - 17 = 23; likewise 59 becomes 42 and 17 becomes 0.
  EXPECT_EQ(mesh.indices[0], 23u);
  EXPECT_EQ(mesh.indices[39], 42u);
  EXPECT_EQ(mesh.indices[41], 0u);
  const std::uint64_t serial = mesh.serial;
  // The swaps exchange 40 with 37, then 18 with 17. Lowest and highest vertex stay the same, so
  // the rebasing offset does too.
  for (const std::size_t at : {std::size_t{9}, std::size_t{41}}) {
    std::swap(p.indices[at], p.indices[at - 1]);
    glue_frame(glue, out);
    EXPECT_NE(mesh.serial, serial) << "index " << at;
    std::swap(p.indices[at], p.indices[at - 1]);
    glue_frame(glue, out);
  }
  const std::uint64_t restored = mesh.serial;
  glue_frame(glue, out);
  EXPECT_EQ(mesh.serial, restored);
}

TEST(FrameGlue, UserTexturesAndFrees) {
  FrameGlue glue;
  ui_core::FrameOutput out = two_commands();
  ui_core::TextureUpdate image;
  image.texture = 77;
  image.width = 1;
  image.height = 1;
  image.pixels = {9, 9, 9, 9};
  out.texture_updates.push_back(image);
  // The command names the texture in the same frame that uploads it, so updates must count before
  // textures are resolved.
  out.painted.commands[0].texture = 77;
  glue_frame(glue, out);
  EXPECT_EQ(glued_primitives(glue)[0].mesh->texture, (raster_kit::TextureId{0, 77}));
  out.texture_updates.clear();
  // 78 was never uploaded, so freeing it must not reach the renderer.
  out.texture_frees = {77, 78, ui_core::kGlyphAtlasTexture};
  glue_frame(glue, out);
  ASSERT_EQ(glue.delta.free.size(), 1u) << "only a texture the renderer has; never the atlas";
  EXPECT_EQ(glue.delta.free[0], (raster_kit::TextureId{0, 77}));
  out.texture_frees.clear();
  // The command still names 77, which is gone by now, so it falls back to the white texel.
  glue_frame(glue, out);
  EXPECT_EQ(glued_primitives(glue)[0].mesh->texture, (raster_kit::TextureId{0, 0})) << "freed: drawn white";
}

}  // namespace
}  // namespace velt_kit
