/*
 * Frees the heap storage held by a canvas edit, whichever listed alternative it holds, and leaves
 * the variant on that same alternative with an empty container.
 */
#include "velt-pitch-kit/records/canvas_edit.hpp"

#include <type_traits>

namespace velt_pitch_kit {

void drop_canvas_edit(CanvasEdit& edit) {
  std::visit(
      [](auto& e) {
        using T = std::decay_t<decltype(e)>;
        // Swapping with an empty temporary lets the temporary's destructor release the memory;
        // clear() on a vector would keep its capacity.
        if constexpr (std::is_same_v<T, SetSelection>) Selection().swap(e.keys);
        else if constexpr (std::is_same_v<T, SetPitches>) std::vector<KeyPitch>().swap(e.pitches);
        else if constexpr (std::is_same_v<T, SetLaneValues>) std::vector<KeyValue>().swap(e.values);
        else if constexpr (std::is_same_v<T, SnapToScale> || std::is_same_v<T, ResetNotes> ||
                           std::is_same_v<T, DeleteNotes>)
          std::vector<BlobKey>().swap(e.keys);
        else if constexpr (std::is_same_v<T, DrawPitch>) std::vector<StrokePoint>().swap(e.points);
      },
      edit);
}

}  // namespace velt_pitch_kit
