#include "imgui_session.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "imgui.h"
#include "tessellate.hpp"
#include "imgui_checks_state.hpp"
#include "ui-core/context.hpp"
#include "ui-core/utf8.hpp"

namespace ui_core {

std::mutex& imgui_mutex() {
  static std::mutex m;
  return m;
}

std::uint64_t imgui_check_failures() noexcept { return imgui_checks::failure_count(); }

namespace {

// Makes `ctx` current for the scope, under the process-wide lock.
class ImGuiScope {
 public:
  explicit ImGuiScope(ImGuiContext* ctx) : lock_(imgui_mutex()), previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(ctx);
  }
  ~ImGuiScope() { ImGui::SetCurrentContext(previous_); }
  ImGuiScope(const ImGuiScope&) = delete;
  ImGuiScope& operator=(const ImGuiScope&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  ImGuiContext* previous_;
};

ImGuiKey imgui_key(Key key) {
  const auto k = static_cast<int>(key);
  if (key >= Key::A && key <= Key::Z) return static_cast<ImGuiKey>(ImGuiKey_A + (k - static_cast<int>(Key::A)));
  if (key >= Key::Num0 && key <= Key::Num9)
    return static_cast<ImGuiKey>(ImGuiKey_0 + (k - static_cast<int>(Key::Num0)));
  if (key >= Key::F1 && key <= Key::F12) return static_cast<ImGuiKey>(ImGuiKey_F1 + (k - static_cast<int>(Key::F1)));
  switch (key) {
    case Key::Escape: return ImGuiKey_Escape;
    case Key::Enter: return ImGuiKey_Enter;
    case Key::Space: return ImGuiKey_Space;
    case Key::Tab: return ImGuiKey_Tab;
    case Key::Backspace: return ImGuiKey_Backspace;
    case Key::Delete: return ImGuiKey_Delete;
    case Key::Insert: return ImGuiKey_Insert;
    case Key::Home: return ImGuiKey_Home;
    case Key::End: return ImGuiKey_End;
    case Key::PageUp: return ImGuiKey_PageUp;
    case Key::PageDown: return ImGuiKey_PageDown;
    case Key::ArrowLeft: return ImGuiKey_LeftArrow;
    case Key::ArrowRight: return ImGuiKey_RightArrow;
    case Key::ArrowUp: return ImGuiKey_UpArrow;
    case Key::ArrowDown: return ImGuiKey_DownArrow;
    case Key::Minus: return ImGuiKey_Minus;
    case Key::Equals: return ImGuiKey_Equal;
    case Key::Comma: return ImGuiKey_Comma;
    case Key::Period: return ImGuiKey_Period;
    case Key::Slash: return ImGuiKey_Slash;
    default: return ImGuiKey_None;
  }
}

int imgui_button(PointerButton b) {
  switch (b) {
    case PointerButton::Primary: return ImGuiMouseButton_Left;
    case PointerButton::Secondary: return ImGuiMouseButton_Right;
    case PointerButton::Middle: return ImGuiMouseButton_Middle;
  }
  return ImGuiMouseButton_Left;
}

void feed_modifiers(ImGuiIO& io, Modifiers m) {
  io.AddKeyEvent(ImGuiMod_Ctrl, m.ctrl);
  io.AddKeyEvent(ImGuiMod_Shift, m.shift);
  io.AddKeyEvent(ImGuiMod_Alt, m.alt);
}

struct Feeder {
  ImGuiIO& io;
  void operator()(const KeyEvent& e) const {
    feed_modifiers(io, e.modifiers);
    const ImGuiKey k = imgui_key(e.key);
    if (k != ImGuiKey_None) io.AddKeyEvent(k, e.pressed);
  }
  // Decoded by us: ImGui's decoder reads past a truncated sequence at the end of a text.
  void characters(const std::string& text) const {
    for (const char32_t c : decode_utf8(text)) io.AddInputCharacter(static_cast<unsigned>(c));
  }
  void operator()(const TextEvent& e) const { characters(e.text); }
  void operator()(const ImeEvent& e) const {
    if (e.kind == ImeEvent::Kind::Commit) characters(e.text);
  }
  void operator()(const PointerMovedEvent& e) const { io.AddMousePosEvent(e.position.x, e.position.y); }
  void operator()(const PointerButtonEvent& e) const {
    feed_modifiers(io, e.modifiers);
    io.AddMousePosEvent(e.position.x, e.position.y);
    io.AddMouseButtonEvent(imgui_button(e.button), e.pressed);
  }
  void operator()(const PointerGoneEvent&) const { io.AddMousePosEvent(-FLT_MAX, -FLT_MAX); }
  void operator()(const WheelEvent& e) const {
    // ImGui counts wheel lines; a line is about 5 text rows of ours, but only ImGui's own
    // windows scroll by it and those are never shown.
    io.AddMouseWheelEvent(e.delta.x / 50.0f, -e.delta.y / 50.0f);
  }
  void operator()(const WindowFocusEvent& e) const { io.AddFocusEvent(e.focused); }
  void operator()(const SystemThemeEvent&) const {}
};

}  // namespace

ImGuiSession::ImGuiSession() {
  const std::lock_guard lock(imgui_mutex());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no file is ever written
  io.LogFilename = nullptr;
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.DisplaySize = ImVec2(1, 1);
  io.DeltaTime = 1.0f / 60.0f;
  // Renderers never get ImGui's font texture, so strokes must not sample its baked lines: a
  // stroke of whole points would become a solid band two pixels wider than itself.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  // Fonts are built before the first frame; the text slices replace this default.
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  for (ImDrawList*& list : lists_) list = IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData());
  for (std::vector<KeptDraw>& k : kept_.lists) k.reserve(32);  // a canvas's layers and tiles without growing
  ImGui::SetCurrentContext(previous);
}

ImGuiSession::~ImGuiSession() {
  const std::lock_guard lock(imgui_mutex());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  if (in_frame_) ImGui::EndFrame();
  for (ImDrawList*& list : lists_) {
    IM_DELETE(list);
    list = nullptr;
  }
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

void ImGuiSession::begin_pass(const FrameInput& input, double delta_time, bool feed_events) {
  const ImGuiScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (in_frame_) ImGui::EndFrame();
  const auto finite_or = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
  io.DisplaySize = ImVec2(std::max(1.0f, finite_or(input.screen.width(), 1.0f)),
                          std::max(1.0f, finite_or(input.screen.height(), 1.0f)));
  // ImGui needs a delta time > 0 and rounds it into ints: a zero, backwards or huge step
  // (a clock jump, a suspended machine) becomes one 60th of a second or at most one second.
  const bool usable = std::isfinite(delta_time) && delta_time > 1e-6;
  io.DeltaTime = usable ? static_cast<float>(std::min(delta_time, 1.0)) : 1.0f / 60.0f;
  if (feed_events)
    for (const Event& e : input.events) std::visit(Feeder{io}, e);
  ImGui::NewFrame();
  in_frame_ = true;
}

void ImGuiSession::end_pass(bool keep, const std::vector<ShapeData>& shapes, const LayerTransforms& transforms,
                            GlyphAtlas& atlas, PaintedFrame* capture, const GroupMeshes* groups,
                            bool kept_meshes) {
  const ImGuiScope scope(context_);
  if (!in_frame_) return;
  if (keep) {
    std::array<int, 4> vertex_room{}, index_room{};
    for (std::size_t i = 0; i < lists_.size(); ++i) {
      ImDrawList* list = lists_[i];
      list->_ResetForNewFrame();
      vertex_room[i] = list->VtxBuffer.Capacity;
      index_room[i] = list->IdxBuffer.Capacity;
      list->PushTextureID(ImGui::GetIO().Fonts->TexID);
      list->PushClipRectFullScreen();
    }
    tessellate(*tessellation_, lists_, shapes, transforms, atlas, groups, kept_);
    // A list grows by halves, so a pass that grew it can leave it half again as large as it
    // needs: that pass gives back room a quarter above what it used, keeping an eighth above
    // it, at once (one copy in a pass that allocated anyway; trimmed in the next pass, the
    // trim would allocate in a frame that needs nothing new). Only after growth, so sizes
    // that come and go never make a list grow and shrink in turn. A list that grew to just
    // what it used (one large write into an empty list) gets the eighth too, so that the next
    // frame's few more vertices fit. Used means the pass's peak: a kept mesh drawn in place
    // was written into the list and taken back out.
    const auto fit = [](auto& buffer, int room_before, int peak) {
      const int held = buffer.Size;
      const int used = std::max(held, peak);
      if (buffer.Capacity <= room_before || used <= 0) return;
      const int spare = used + used / 8;
      if (buffer.Capacity < spare) {
        buffer.reserve(spare);
        return;
      }
      if (buffer.Capacity <= used + used / 4) return;
      std::remove_reference_t<decltype(buffer)> fitted;
      fitted.reserve(spare);
      fitted.resize(held);
      if (held > 0) std::memcpy(fitted.Data, buffer.Data, static_cast<std::size_t>(held) * sizeof(buffer.Data[0]));
      buffer.swap(fitted);
    };
    for (std::size_t i = 0; i < lists_.size(); ++i) {
      fit(lists_[i]->VtxBuffer, vertex_room[i], kept_.peak_vertices[i]);
      fit(lists_[i]->IdxBuffer, index_room[i], kept_.peak_indices[i]);
    }
    ImGui::Render();
    if (capture) capture_lists(lists_, kept_, *capture, kept_meshes);
  } else {
    ImGui::EndFrame();
  }
  in_frame_ = false;
}

}  // namespace ui_core

namespace ui_core {

std::size_t ImGuiSession::atlas_bytes() const {
  const ImGuiScope scope(context_);
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight) * 4u;
}

std::size_t ImGuiSession::draw_list_bytes() const {
  std::size_t n = 0;
  for (const ImDrawList* list : lists_)
    n += static_cast<std::size_t>(list->VtxBuffer.Capacity) * sizeof(ImDrawVert) +
         static_cast<std::size_t>(list->IdxBuffer.Capacity) * sizeof(ImDrawIdx) +
         static_cast<std::size_t>(list->CmdBuffer.Capacity) * sizeof(ImDrawCmd);
  return n;
}

}  // namespace ui_core
