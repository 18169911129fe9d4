// Scratch the interface code keeps in its context instead of in statics: buffers a call site
// refills every frame (their capacity kept, so a steady frame allocates nothing) and small
// caches of work done for the context. Each context has its own, so two contexts never share
// scratch, even on one thread (a plug-in's editors, a test's contexts).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ui_core {

class ScratchArena {
 public:
  ScratchArena() = default;
  ~ScratchArena();
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // The slot of type T: value-initialised on first use, then kept at the same address with
  // its storage until the arena ends. One slot per type: a call site names a type of its own
  // (a struct beside it), which no other call site reaches. The arena never clears, moves or
  // frees a slot, so a view into one (a span, a string_view, a reference) stays valid until
  // the end of the frame, or until its own call site refills the slot, if that comes sooner.
  // Nothing empties a slot when a frame starts: its call site refills it in place, which
  // keeps the storage nested in it too (a list of notes, each with a buffer of its own).
  // Only from the thread running the context's frame.
  template <class T>
  T& get() {
    const std::size_t index = index_of<T>();
    if (index < slots_.size() && slots_[index]) return static_cast<Held<T>&>(*slots_[index]).value;
    return static_cast<Held<T>&>(make(index, std::make_unique<Held<T>>())).value;
  }

 private:
  struct Slot {
    virtual ~Slot() = default;
  };
  template <class T>
  struct Held final : Slot {
    T value{};
  };
  // Types are numbered once per process, in the order they first ask for a slot.
  static std::size_t next_index();
  template <class T>
  static std::size_t index_of() {
    static const std::size_t index = next_index();
    return index;
  }
  Slot& make(std::size_t index, std::unique_ptr<Slot> slot);

  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace ui_core
