// A glowing curve (the kit's screen curve: edge, core, core, edge lanes) written straight
// into a draw list with PrimReserve / PrimWriteVtx: the same normals, colours and lanes.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "imgui.h"
#include "ui-core/geometry.hpp"

namespace bench {

// Builds a ribbon with four vertices per point, set along the point's normal at +outer, +core,
// -core and -outer, then joins neighbouring points with three quads. The middle lane is solid and
// the two edge lanes fade to transparent, which gives the glow. It needs at least two points: the
// first normal reads pts[1] and the colour position divides by n - 1.
inline void raw_oled_curve(ImDrawList* dl, std::span<const ui_core::Vec2> pts, ImU32 start, ImU32 end, float core,
                           float edge, float intensity) {
  const int n = static_cast<int>(pts.size());
  const float outer = core + edge;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Three quads of six indices per segment; 48 points reserve 846 indices and 192 vertices. The
  // loops below must write exactly these counts.
  dl->PrimReserve(18 * (n - 1), 4 * n);
  // Taken after the reserve, which may restart vertex numbering, and before the writes, which
  // advance it.
  const auto idx0 = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  const auto seg = [](ui_core::Vec2 a, ui_core::Vec2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    // Coincident points have no direction, so a fixed normal avoids dividing by zero.
    return len > 1e-4f ? ImVec2{-dy / len, dx / len} : ImVec2{0, -1};
  };
  for (int i = 0; i < n; ++i) {
    ImVec2 nm;
    if (i == 0) {
      nm = seg(pts[0], pts[1]);
    } else if (i == n - 1) {
      nm = seg(pts[static_cast<std::size_t>(n - 2)], pts[static_cast<std::size_t>(n - 1)]);
    } else {
      const ImVec2 a = seg(pts[static_cast<std::size_t>(i - 1)], pts[static_cast<std::size_t>(i)]);
      const ImVec2 b = seg(pts[static_cast<std::size_t>(i)], pts[static_cast<std::size_t>(i + 1)]);
      ImVec2 m{a.x + b.x, a.y + b.y};
      const float len = std::sqrt(m.x * m.x + m.y * m.y);
      // On a full reversal the two normals cancel out, so the incoming one stands in.
      m = len > 1e-4f ? ImVec2{m.x / len, m.y / len} : a;
      // Lengthens the joint normal to keep the ribbon's width through a bend: a right-angle turn
      // gives 1 / 0.707, about 1.41. The 1.65 cap stops spikes at sharper turns.
      const float s = std::min(1.0f / std::max(std::fabs(a.x * m.x + a.y * m.y), 0.45f), 1.65f);
      nm = {m.x * s, m.y * s};
    }
    // The colours' straight bytes mixed, alpha scaled by the intensity, as the painter does.
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    const auto mix = [&](int shift, float scale) {
      const float x = static_cast<float>((start >> shift) & 255u), y = static_cast<float>((end >> shift) & 255u);
      // Adding 0.5 rounds to nearest: alpha 255 at intensity 0.45 becomes 115. The scale must stay
      // within 0 to 1 for the result to fit its byte.
      return static_cast<ImU32>((x + (y - x) * t) * scale + 0.5f) << shift;
    };
    const ImU32 c = mix(0, 1.0f) | mix(8, 1.0f) | mix(16, 1.0f) | mix(24, intensity);
    const ImVec2 p{pts[static_cast<std::size_t>(i)].x, pts[static_cast<std::size_t>(i)].y};
    dl->PrimWriteVtx({p.x + nm.x * outer, p.y + nm.y * outer}, uv, 0);
    dl->PrimWriteVtx({p.x + nm.x * core, p.y + nm.y * core}, uv, c);
    dl->PrimWriteVtx({p.x - nm.x * core, p.y - nm.y * core}, uv, c);
    dl->PrimWriteVtx({p.x - nm.x * outer, p.y - nm.y * outer}, uv, 0);
  }
  for (int i = 0; i + 1 < n; ++i) {
    // First vertices of this point's group of four and the next one's; k then steps across the
    // three lanes.
    const auto h = static_cast<ImDrawIdx>(idx0 + 4u * static_cast<ImDrawIdx>(i)), x = static_cast<ImDrawIdx>(h + 4u);
    for (ImDrawIdx k = 0; k < 3; ++k) {
      dl->PrimWriteIdx(h + k);
      dl->PrimWriteIdx(h + k + 1);
      dl->PrimWriteIdx(x + k);
      dl->PrimWriteIdx(h + k + 1);
      dl->PrimWriteIdx(x + k + 1);
      dl->PrimWriteIdx(x + k);
    }
  }
}

}  // namespace bench
