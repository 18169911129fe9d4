/*
 * Draws painted frames with OpenGL 3.3: indexed triangles in points, clipped per command and
 * blended with premultiplied alpha. create loads the function pointers through SDL, builds one
 * shader program and sets up shared buffers, so a GL context must be current then and for every
 * later call, destruction included. Images arrive through upload and are looked up by id while
 * render walks the commands. Geometry comes either from the frame's own arrays, sent anew on each
 * draw, or from kept meshes, which stay on the GPU between frames and are dropped once a drawn
 * frame leaves them out.
 */
#include "ui-sdl-shell/gl3_renderer.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "pcm-core/numeric.hpp"

namespace ui_sdl_shell {

// The GL 3.3 functions used, loaded once per renderer.
#define UI_GL_FUNCTIONS(X)                                                    \
  X(PFNGLCREATESHADERPROC, CreateShader)                                      \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                      \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                    \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                        \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                              \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                      \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                    \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                      \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                        \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                      \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                    \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                          \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                          \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                              \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                            \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                          \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                          \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                          \
  X(PFNGLBUFFERDATAPROC, BufferData)                                          \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                    \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                            \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                    \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                        \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                    \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)

namespace {

using GlGenTextures = void(APIENTRY*)(GLsizei, GLuint*);
using GlBindTexture = void(APIENTRY*)(GLenum, GLuint);
using GlDeleteTextures = void(APIENTRY*)(GLsizei, const GLuint*);
using GlTexParameteri = void(APIENTRY*)(GLenum, GLenum, GLint);
using GlTexImage2D = void(APIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
using GlTexSubImage2D = void(APIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
using GlPixelStorei = void(APIENTRY*)(GLenum, GLint);
using GlEnable = void(APIENTRY*)(GLenum);
using GlDisable = void(APIENTRY*)(GLenum);
using GlScissor = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei);
using GlViewport = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei);
using GlClearColor = void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat);
using GlClear = void(APIENTRY*)(GLbitfield);
using GlDrawElements = void(APIENTRY*)(GLenum, GLsizei, GLenum, const void*);
using GlReadPixels = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using GlGetIntegerv = void(APIENTRY*)(GLenum, GLint*);

// Kept apart from the list above because the pointer types are the aliases just declared. Both
// lists have the shape X(type, name), so the same macro can declare or load either. Gl::load walks
// this list second, and ~Impl relies on that order.
#define UI_GL_BASE_FUNCTIONS(X)                                                                                     \
  X(GlGenTextures, GenTextures)                                                                                     \
  X(GlBindTexture, BindTexture)                                                                                     \
  X(GlDeleteTextures, DeleteTextures)                                                                               \
  X(GlTexParameteri, TexParameteri)                                                                                 \
  X(GlTexImage2D, TexImage2D)                                                                                       \
  X(GlTexSubImage2D, TexSubImage2D)                                                                                 \
  X(GlPixelStorei, PixelStorei)                                                                                     \
  X(GlEnable, Enable)                                                                                               \
  X(GlDisable, Disable)                                                                                             \
  X(GlScissor, Scissor)                                                                                             \
  X(GlViewport, Viewport)                                                                                           \
  X(GlClearColor, ClearColor)                                                                                       \
  X(GlClear, Clear)                                                                                                 \
  X(GlDrawElements, DrawElements)                                                                                   \
  X(GlReadPixels, ReadPixels)                                                                                       \
  X(GlGetIntegerv, GetIntegerv)

}  // namespace

// In detail rather than the anonymous namespace: Gl3Renderer::Impl, a class with linkage, holds
// one.
namespace detail {

// One pointer per entry of the two lists, null until load fills it. The fields carry the GL names
// without the gl prefix, so gl.Clear calls glClear.
struct Gl {
#define UI_GL_FIELD(type, name) type name = nullptr;
  UI_GL_FUNCTIONS(UI_GL_FIELD)
  UI_GL_BASE_FUNCTIONS(UI_GL_FIELD)
#undef UI_GL_FIELD

  // The name of the first function missing, empty when all were found.
  std::string load() {
// The return leaves load itself, so the pointers after the first missing one stay null. The lookup
// name is built from the field name: CreateShader asks SDL for "glCreateShader".
#define UI_GL_LOAD(type, name)                                                     \
  name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));               \
  if (name == nullptr) return "gl" #name;
    UI_GL_FUNCTIONS(UI_GL_LOAD)
    UI_GL_BASE_FUNCTIONS(UI_GL_LOAD)
#undef UI_GL_LOAD
    return {};
  }
};

}  // namespace detail

namespace {

// The attribute locations 0, 1 and 2 must match those in point_attributes. The text starts right
// after the opening parenthesis because #version has to come before any other statement. The
// offset is added in points, before the projection, so a kept mesh can move without a new upload.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
uniform mat4 projection;
uniform vec2 offset;
out vec2 frag_uv;
out vec4 frag_color;
void main() {
  frag_uv = uv;
  frag_color = color;
  gl_Position = projection * vec4(position + offset, 0.0, 1.0);
}
)";

// Vertex colours and textures are both premultiplied.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 frag_uv;
in vec4 frag_color;
uniform sampler2D atlas;
out vec4 out_color;
void main() { out_color = frag_color * texture(atlas, frag_uv); }
)";

}  // namespace

// Holds the function table and the names of the GL objects made with it. A name of 0 means not
// created yet, which is what lets the destructor run on a half-built renderer.
struct Gl3Renderer::Impl {
  detail::Gl gl;
  GLuint program = 0, vao = 0, vbo = 0, ebo = 0, white = 0;
  GLint projection = -1, atlas = -1, offset = -1;
  struct Texture {
    GLuint name = 0;
    int width = 0, height = 0;
  };
  // Width and height are kept beside the name so that upload can check a later patch against the
  // image it changes.
  std::unordered_map<std::uint64_t, Texture> textures;
  // Kept meshes uploaded once by their id, dropped when a frame no longer draws them.
  struct Mesh {
    GLuint vbo = 0, ebo = 0;
    std::uint64_t frame = 0;  // the last that drew it
  };
  std::unordered_map<std::uint64_t, Mesh> meshes;
  // Counts the frames that reach the drawing part of render. A mesh whose stamp equals this number
  // belongs to the current frame.
  std::uint64_t frames = 0;
  // What a mesh goes through on its way up, a part at a time.
  std::vector<ui_core::PaintedVertex> part_vertices = std::vector<ui_core::PaintedVertex>(4096);
  // These two vectors keep their size and are reused as scratch space, so a larger mesh takes more
  // passes rather than more memory here. A part may end in the middle of a triangle, since nothing
  // is drawn before the whole buffer is filled.
  std::vector<std::uint32_t> part_indices = std::vector<std::uint32_t>(12288);

  ~Impl() {
    // load fetches the base functions last, so a DeleteTextures that is not null proves that the
    // whole first list, with DeleteBuffers and DeleteProgram, was found too. If it is null, load
    // failed and no GL object was made.
    if (gl.DeleteTextures == nullptr) return;
    for (const auto& [id, mesh] : meshes) drop(mesh);
    for (const auto& [id, tex] : textures) gl.DeleteTextures(1, &tex.name);
    if (white) gl.DeleteTextures(1, &white);
    if (vbo) gl.DeleteBuffers(1, &vbo);
    if (ebo) gl.DeleteBuffers(1, &ebo);
    if (vao) gl.DeleteVertexArrays(1, &vao);
    if (program) gl.DeleteProgram(program);
  }

  // Returns an empty string on success, otherwise the driver's log, cut to what fits in 512 bytes.
  // The shader name goes to out in both cases, so the caller has to delete it even after a
  // failure.
  std::string compile(GLenum kind, const char* source, GLuint& out) {
    out = gl.CreateShader(kind);
    gl.ShaderSource(out, 1, &source, nullptr);
    gl.CompileShader(out);
    GLint ok = 0;
    gl.GetShaderiv(out, GL_COMPILE_STATUS, &ok);
    if (ok) return {};
    char log[512] = {};
    gl.GetShaderInfoLog(out, sizeof log, nullptr, log);
    return log;
  }

  // The vertex layout over the array buffer bound now.
  void point_attributes() {
    // glVertexAttribPointer records the array buffer bound at the time of the call, so this has to
    // run again after each switch of vertex buffer. Binding another buffer alone would leave the
    // attributes reading the old one.
    const auto stride = static_cast<GLsizei>(sizeof(ui_core::PaintedVertex));
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                           reinterpret_cast<const void*>(offsetof(ui_core::PaintedVertex, position)));
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(ui_core::PaintedVertex, uv)));
    // Normalised, so the four colour bytes reach the shader as 0.0 to 1.0: 255 becomes 1.0 and 51
    // becomes 0.2.
    gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                           reinterpret_cast<const void*>(offsetof(ui_core::PaintedVertex, color)));
  }

  void drop(const Mesh& mesh) {
    gl.DeleteBuffers(1, &mesh.vbo);
    gl.DeleteBuffers(1, &mesh.ebo);
  }

  // Uploads a kept mesh not held yet (its vertex array bound), a part at a time.
  Mesh& hold(const ui_core::PaintedMesh& pm) {
    // A mesh is known by its id alone. If the id is already held, only its frame stamp is renewed
    // and the contents of pm are not read, so changed geometry needs a new id.
    auto [it, fresh] = meshes.try_emplace(pm.id);
    Mesh& mesh = it->second;
    mesh.frame = frames;
    if (!fresh) return mesh;
    gl.GenBuffers(1, &mesh.vbo);
    gl.GenBuffers(1, &mesh.ebo);
    // One buffer of `count` elements, filled part by part through `part` by `read`.
    const auto upload = [&](GLenum target, GLuint buffer, std::uint32_t count, auto& part, auto read) {
      using T = typename std::remove_reference_t<decltype(part)>::value_type;
      gl.BindBuffer(target, buffer);
      // Allocates the full size with no data; the loop then fills it. With 10000 vertices and room
      // for 4096, the parts are 4096, 4096 and 1808, starting at 0, 4096 and 8192.
      gl.BufferData(target, static_cast<GLsizeiptr>(std::size_t{count} * sizeof(T)), nullptr, GL_STATIC_DRAW);
      for (std::uint32_t at = 0; at < count;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(part.size(), count - at));
        read(at, std::span(part).first(n));
        gl.BufferSubData(target, static_cast<GLintptr>(std::size_t{at} * sizeof(T)),
                         static_cast<GLsizeiptr>(std::size_t{n} * sizeof(T)), part.data());
        at += n;
      }
    };
    upload(GL_ARRAY_BUFFER, mesh.vbo, pm.vertex_count, part_vertices,
           [&](std::uint32_t at, std::span<ui_core::PaintedVertex> out) { pm.vertices(at, out); });
    // The element buffer binding is part of the vertex array's state, which is why the vertex
    // array must be bound before this. It also replaces the frame's own index buffer there, so
    // render binds that one again afterwards.
    upload(GL_ELEMENT_ARRAY_BUFFER, mesh.ebo, pm.index_count, part_indices,
           [&](std::uint32_t at, std::span<std::uint32_t> out) { pm.indices(at, out); });
    return mesh;
  }

  // Allocates or replaces the whole image of tex and leaves it bound. The minifying filter must be
  // set because GL's default expects mipmaps, and a texture without them would count as
  // incomplete. Clamping keeps linear filtering from mixing in texels of the opposite edge.
  void texture(GLuint tex, int w, int h, const void* pixels) {
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
};

Gl3Renderer::Gl3Renderer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Gl3Renderer::~Gl3Renderer() = default;

// The zeros stand if GL writes nothing, so a failed query gives {0, 0}.
std::pair<int, int> Gl3Renderer::max_framebuffer() const {
  GLint dims[2] = {0, 0};
  impl_->gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  return {std::max(dims[0], 0), std::max(dims[1], 0)};
}

// Each failure returns a gl_unusable error and lets r go out of scope, so ~Impl frees whatever was
// made up to that point.
std::expected<std::unique_ptr<Gl3Renderer>, ShellError> Gl3Renderer::create() {
  std::unique_ptr<Gl3Renderer> r(new Gl3Renderer());
  Impl& m = *r->impl_;
  if (const std::string missing = m.gl.load(); !missing.empty())
    return std::unexpected(ShellError{ShellError::Kind::gl_unusable, "no " + missing});
  GLuint vs = 0, fs = 0;
  std::string log = m.compile(GL_VERTEX_SHADER, kVertexShader, vs);
  if (log.empty()) log = m.compile(GL_FRAGMENT_SHADER, kFragmentShader, fs);
  if (log.empty()) {
    m.program = m.gl.CreateProgram();
    m.gl.AttachShader(m.program, vs);
    m.gl.AttachShader(m.program, fs);
    m.gl.LinkProgram(m.program);
    GLint ok = 0;
    m.gl.GetProgramiv(m.program, GL_LINK_STATUS, &ok);
    if (!ok) log = "the program did not link";
  }
  // GL only marks an attached shader for deletion and keeps it as long as the program needs it, so
  // both can be released here whether or not the link worked.
  if (vs) m.gl.DeleteShader(vs);
  if (fs) m.gl.DeleteShader(fs);
  if (!log.empty()) return std::unexpected(ShellError{ShellError::Kind::gl_unusable, log});
  m.projection = m.gl.GetUniformLocation(m.program, "projection");
  m.atlas = m.gl.GetUniformLocation(m.program, "atlas");
  m.offset = m.gl.GetUniformLocation(m.program, "offset");
  m.gl.GenVertexArrays(1, &m.vao);
  m.gl.GenBuffers(1, &m.vbo);
  m.gl.GenBuffers(1, &m.ebo);
  // The vertex array comes first, because the index buffer binding, the enabled attributes and
  // their layout are all recorded in whichever one is bound.
  m.gl.BindVertexArray(m.vao);
  m.gl.BindBuffer(GL_ARRAY_BUFFER, m.vbo);
  m.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ebo);
  for (GLuint a = 0; a < 3; ++a) m.gl.EnableVertexAttribArray(a);
  m.point_attributes();
  // A single opaque white texel. Multiplying by it leaves the vertex colour unchanged, so the one
  // shader also serves commands without a known texture.
  m.gl.GenTextures(1, &m.white);
  const std::uint8_t white[4] = {255, 255, 255, 255};
  m.texture(m.white, 1, 1, white);
  return r;
}

// An update that does not fit is dropped without a word: a patch for an id not held, or one that
// texture_update_fits refuses for the size held.
void Gl3Renderer::upload(const ui_core::TextureUpdate& u) {
  Impl& m = *impl_;
  const auto held = m.textures.find(u.texture);
  // A patch needs the image it patches; a whole image may be a new texture.
  const bool fits = held != m.textures.end() ? ui_core::texture_update_fits(u, held->second.width, held->second.height)
                                             : !u.position && ui_core::texture_update_fits(u, 0, 0);
  if (!fits) return;
  if (u.position) {
    // A patch of an image held: only its rectangle goes to the GPU.
    const auto [x, y] = *u.position;
    m.gl.BindTexture(GL_TEXTURE_2D, held->second.name);
    m.gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m.gl.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, u.width, u.height, GL_RGBA, GL_UNSIGNED_BYTE, u.pixels.data());
    return;
  }
  // A whole image for a known id keeps its GL name and only gets new storage, so its size may
  // change. The stored size has to follow, since later patches are checked against it.
  auto [it, inserted] = m.textures.try_emplace(u.texture);
  if (inserted) m.gl.GenTextures(1, &it->second.name);
  it->second.width = u.width;
  it->second.height = u.height;
  m.texture(it->second.name, u.width, u.height, u.pixels.data());
}

// The glyph atlas stays even when asked for, and unknown ids are ignored. A later command that
// still names a freed texture is drawn with the white texel.
void Gl3Renderer::free_texture(std::uint64_t texture) {
  Impl& m = *impl_;
  if (texture == ui_core::kGlyphAtlasTexture) return;
  const auto it = m.textures.find(texture);
  if (it == m.textures.end()) return;
  m.gl.DeleteTextures(1, &it->second.name);
  m.textures.erase(it);
}

std::size_t Gl3Renderer::texture_count() const { return impl_->textures.size(); }

void Gl3Renderer::render(const ui_core::PaintedFrame& frame, float ppp, int fb_w, int fb_h, ui_core::Color clear) {
  Impl& m = *impl_;
  if (fb_w <= 0 || fb_h <= 0) return;
  // Written as a negated comparison so that NaN is caught as well as zero and negative values.
  if (!(ppp > 0.0f) || !std::isfinite(ppp)) ppp = 1.0f;
  m.gl.Viewport(0, 0, fb_w, fb_h);
  // The scissor test also limits glClear, so it must be off for the whole framebuffer to be
  // cleared.
  m.gl.Disable(GL_SCISSOR_TEST);
  m.gl.ClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
  m.gl.Clear(GL_COLOR_BUFFER_BIT);
  // Returns before the frame count rises and before the sweep below, so an empty frame leaves the
  // kept meshes on the GPU.
  if (frame.commands.empty()) return;
  m.gl.Enable(GL_BLEND);
  // The source factor is one because colours are already multiplied by their alpha.
  // Half-transparent red (128, 0, 0, 128) over white gives 128 + 127 = 255 for red and 0 + 127 for
  // green.
  m.gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  m.gl.Disable(GL_CULL_FACE);
  m.gl.Disable(GL_DEPTH_TEST);
  m.gl.Enable(GL_SCISSOR_TEST);
  m.gl.UseProgram(m.program);
  // Points to clip space, y down.
  const float w = static_cast<float>(fb_w) / ppp, h = static_cast<float>(fb_h) / ppp;
  // Column by column, as GL expects. A 1600 by 1200 framebuffer at 2 pixels per point is 800 by
  // 600 points: (0, 0) maps to (-1, 1), the top left, and (800, 600) to (1, -1), the bottom right.
  const float projection[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
  m.gl.UniformMatrix4fv(m.projection, 1, GL_FALSE, projection);
  m.gl.Uniform1i(m.atlas, 0);
  m.gl.ActiveTexture(GL_TEXTURE0);
  m.gl.Uniform2f(m.offset, 0.0f, 0.0f);
  m.gl.BindVertexArray(m.vao);
  ++m.frames;
  // All meshes are uploaded and stamped before the first draw. This changes both buffer bindings,
  // so the frame's own buffers are bound only afterwards.
  for (const ui_core::PaintedMesh& pm : frame.meshes) m.hold(pm);
  m.gl.BindBuffer(GL_ARRAY_BUFFER, m.vbo);
  m.point_attributes();
  m.gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(frame.vertices.size() * sizeof(ui_core::PaintedVertex)),
                  frame.vertices.data(), GL_STREAM_DRAW);
  m.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ebo);
  m.gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(frame.indices.size() * sizeof(std::uint32_t)),
                  frame.indices.data(), GL_STREAM_DRAW);
  for (const ui_core::PaintedCommand& c : frame.commands) {
    const ui_core::PaintedMesh* pm = c.mesh < frame.meshes.size() ? &frame.meshes[c.mesh] : nullptr;
    // A command may name a kept mesh, the frame's own arrays through kNoMesh, or an index out of
    // range, which counts as 0 indices and is skipped.
    const std::uint64_t held = pm ? pm->index_count : c.mesh == ui_core::kNoMesh ? frame.indices.size() : 0;
    // The sum is taken in 64 bits so that it cannot wrap round in 32. With 30 indices held, first
    // 24 and count 6 passes, while count 9 reaches 33 and is skipped.
    if (c.index_count == 0 || c.first_index + static_cast<std::uint64_t>(c.index_count) > held) continue;
    // Rounded outwards, so a pixel the clip only partly covers is still drawn. The cast saturates
    // because converting an out-of-range float to int is undefined.
    const int x0 = pcm_core::saturate_cast<int>(std::floor(c.clip.min.x * ppp));
    const int y0 = pcm_core::saturate_cast<int>(std::floor(c.clip.min.y * ppp));
    const int x1 = pcm_core::saturate_cast<int>(std::ceil(c.clip.max.x * ppp));
    const int y1 = pcm_core::saturate_cast<int>(std::ceil(c.clip.max.y * ppp));
    if (x1 <= x0 || y1 <= y0) continue;
    // GL measures the scissor box from the bottom edge. In a framebuffer 600 high, a clip from y0
    // = 15 to y1 = 75 starts at 525 and is 60 high.
    m.gl.Scissor(x0, fb_h - y1, x1 - x0, y1 - y0);
    const auto it = m.textures.find(c.texture);
    m.gl.BindTexture(GL_TEXTURE_2D, it == m.textures.end() ? m.white : it->second.name);
    if (pm) {
      // The kept mesh's own buffers, moved by its offset; then the frame's again.
      const Impl::Mesh& mesh = m.meshes[pm->id];
      m.gl.BindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
      m.point_attributes();
      m.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ebo);
      m.gl.Uniform2f(m.offset, pm->offset.x, pm->offset.y);
    }
    // With an element buffer bound, the last argument is a byte offset into it, not an address:
    // first_index 24 becomes 96.
    m.gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(c.index_count), GL_UNSIGNED_INT,
                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(c.first_index) * sizeof(std::uint32_t)));
    // The next command may use the frame's own arrays, so offset, buffers and attribute layout all
    // go back to them.
    if (pm) {
      m.gl.Uniform2f(m.offset, 0.0f, 0.0f);
      m.gl.BindBuffer(GL_ARRAY_BUFFER, m.vbo);
      m.point_attributes();
      m.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ebo);
    }
  }
  m.gl.Disable(GL_SCISSOR_TEST);
  for (auto it = m.meshes.begin(); it != m.meshes.end();) {
    if (it->second.frame == m.frames) {
      ++it;
      continue;
    }
    // The GL buffers go first, since erasing the entry loses their names.
    m.drop(it->second);
    it = m.meshes.erase(it);
  }
}

// Returns RGBA rows from top to bottom, or an empty vector if either side is zero or negative.
std::vector<std::uint8_t> Gl3Renderer::read_pixels(int width, int height) const {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4u);
  if (rows.empty()) return rows;
  impl_->gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  impl_->gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL counts rows from the bottom.
  const std::size_t stride = static_cast<std::size_t>(width) * 4u;
  // Swaps rows from both ends towards the middle. With a height of 5, rows 0 and 4 and rows 1 and
  // 3 change places, and row 2 stays.
  for (int y = 0; y < height / 2; ++y)
    std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride),
                     rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y + 1) * stride),
                     rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(height - 1 - y) * stride));
  return rows;
}

}  // namespace ui_sdl_shell

#undef UI_GL_FUNCTIONS
#undef UI_GL_BASE_FUNCTIONS
