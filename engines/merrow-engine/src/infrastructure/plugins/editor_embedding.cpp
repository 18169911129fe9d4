/*
 * Attaches a plug-in's editor view to an off-screen frame surface so that the host can draw it
 * inside its own window. A view is created and checked for frame surface support, then told the
 * content scale, measured, given a frame for resize requests and finally attached. On success the
 * surface, view, frame and everything they lean on pass to an EmbeddedEditorHost; on failure each
 * reference taken so far is released here. Sizes are limited on the way in, both for the first
 * measurement and for later requests by the plug-in.
 */
#include "merrow-engine/infrastructure/plugins/editor_embedding.hpp"

#include <algorithm>
#include <cmath>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace merrow_engine {

namespace vhc = vst3_host_core;
namespace v = vst3_abi;

namespace {

std::uint32_t round_clamp(double value, double low, double high) {
  // Half away from zero, as std::round does; the clamp keeps NaN out of the cast.
  double r = std::round(value);
  if (!(r >= low)) r = low;
  return static_cast<std::uint32_t>(std::min(r, high));
}

// The finite check is needed because std::clamp hands a NaN back unchanged.
float clamp_scale(float scale) { return std::isfinite(scale) ? std::clamp(scale, 0.75F, 3.0F) : 1.0F; }

// What the descriptor's context and the frame rely on, kept until the view is gone.
struct EmbeddingKeep {
  SharedInsertInstance instance;
  std::unique_ptr<v::FrameSurfaceDescriptor> descriptor;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> embedded_logical_size(std::int64_t width, std::int64_t height,
                                                              float scale) {
  scale = clamp_scale(scale);
  // Limits the physical size first, then the logical one. 980 by 620 at scale 1.5 gives 653 by
  // 413; 3840 by 240 at scale 1 gives 1400 by 260.
  const double pw = static_cast<double>(std::clamp<std::int64_t>(width, 360, 3840));
  const double ph = static_cast<double>(std::clamp<std::int64_t>(height, 240, 2160));
  return {round_clamp(pw / scale, 360, 1400), round_clamp(ph / scale, 260, 960)};
}

std::pair<std::uint32_t, std::uint32_t> embedded_resize_request(std::uint32_t width, std::uint32_t height) {
  // No scale is applied here, and the upper limits are wider than for the first size: 2000 by 200
  // becomes 1600 by 260.
  return {std::clamp<std::uint32_t>(width, 360, 1600), std::clamp<std::uint32_t>(height, 260, 1080)};
}

void* create_editor_view(SharedInsertInstance& instance) {
  auto shared = instance.locked_create_editor_view();
  if (!shared || shared->view.view == nullptr) return nullptr;
  // The caller's own reference; the shared view's goes with it. The instance (kept by the
  // caller) keeps the module loaded.
  void* view = shared->view.view;
  v::table_of<v::FUnknownVtbl>(view).addRef(view);
  return view;
}

std::expected<std::shared_ptr<vhc::EmbeddedEditorHost>, vhc::HostError> embed_plugin_editor(
    const SharedInsertInstance& instance, std::function<void()> repaint, float scale) {
  SharedInsertInstance owner = instance;
  void* view = create_editor_view(owner);
  if (view == nullptr)
    return std::unexpected(vhc::HostError::with_text(vhc::HostErrorKind::EditorUnavailable, std::string(kNoEditorViewText)));
  const auto& pv = v::table_of<v::IPlugViewVtbl>(view);
  if (pv.isPlatformTypeSupported(view, v::kPlatformTypeFrameSurface) != v::kResultTrue) {
    pv.release(view);
    return std::unexpected(vhc::HostError::with_text(vhc::HostErrorKind::EditorUnavailable, std::string(kNoFrameSurfaceText)));
  }
  scale = clamp_scale(scale);
  void* scaling = nullptr;
  if (pv.queryInterface(view, v::kIPlugViewContentScaleSupportIid.data(), &scaling) == v::kResultOk && scaling != nullptr) {
    const auto& cs = v::table_of<v::IPlugViewContentScaleSupportVtbl>(scaling);
    cs.setContentScaleFactor(scaling, scale);
    cs.release(scaling);
  }
  auto surface = vhc::new_embedded_editor_surface(repaint);
  v::ViewRect rect{0, 0, 980, 620};
  if (pv.getSize(view, &rect) == v::kResultOk) {
    // Widened before subtracting, so extreme edges cannot overflow 32 bits. When getSize fails,
    // the surface keeps the size it was created with.
    auto [w, h] = embedded_logical_size(std::int64_t{rect.right} - rect.left, std::int64_t{rect.bottom} - rect.top, scale);
    vhc::set_surface_size(*surface, w, h);
  }
  // The frame holds the surface weakly: a plug-in that keeps its frame keeps nothing alive.
  std::weak_ptr<vhc::EmbeddedEditorSurface> weak = surface;
  void* frame = vhc::host_plug_frame_new([weak](std::uint32_t width, std::uint32_t height) {
    auto s = weak.lock();
    if (!s) return;
    auto [w, h] = embedded_resize_request(width, height);
    vhc::set_surface_size(*s, w, h);
    if (s->repaint) s->repaint();
  });
  pv.setFrame(view, frame);
  auto keep = std::make_shared<EmbeddingKeep>();
  keep->instance = instance;
  // On the heap because the plug-in gets its raw address, which must stay the same after this
  // function returns.
  keep->descriptor =
      std::make_unique<v::FrameSurfaceDescriptor>(vhc::frame_surface_descriptor(surface.get()));
  v::tresult attached = pv.attached(view, keep->descriptor.get(), v::kPlatformTypeFrameSurface);
  if (attached != v::kResultOk) {
    // Undoes the steps above: the view lets go of the frame before either reference is released.
    vhc::close_plug_frame(frame);
    pv.setFrame(view, nullptr);
    pv.release(view);
    v::table_of<v::FUnknownVtbl>(frame).release(frame);
    return std::unexpected(vhc::HostError::abi_call("IPlugView::attached(embedded)", attached));
  }
  return std::make_shared<vhc::EmbeddedEditorHost>(std::move(surface), view, frame, std::move(keep));
}

}  // namespace merrow_engine
