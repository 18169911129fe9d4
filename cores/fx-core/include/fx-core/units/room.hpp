// The rooms: the room (graph unit kind 2) and the acoustic room (kind 3), one reverberator
// with two variants. A predelay, four early-reflection taps per channel, three allpass
// diffusers per channel and a tank of eight delay lines mixed by an 8 x 8 Hadamard matrix,
// with slowly modulated read positions and frequency-dependent decay set from an RT60.
// The acoustic variant adds two cross-channel reflections, three-band decay, crossfaded
// (instead of slewed) predelay and size changes, separate widths for reflections and tail,
// and ducking by the input level.
//
// Room parameters (13 slots, both variants): 0 "Dry/wet", 1 "Predelay" ms, 2 "Decay time
// (RT60)" s, 3 "Room size", 4 "Diffusion", 5 "Early/late balance", 6 "High-band decay
// ratio", 7 "Decay crossover" Hz, 8 "Wet low cut" Hz (0 = off), 9 "Wet high cut" Hz,
// 10 "Wet stereo width" (acoustic: "Tail width"), 11 "Modulation rate" Hz, 12 "Modulation
// depth" ms. The acoustic room's eighteen parameters map onto them (`acoustic_room_update`).
//
// Threads: built once (allocates every line from the layout); update, tick and reset
// belong to the audio thread and neither allocate, lock nor wait.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/primitives/sine_rotor.hpp"
#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

inline constexpr std::size_t kRoomParameters = 13;
inline constexpr std::size_t kAcousticRoomParameters = 18;

// The acoustic room's three-band decay of the eight tank lines, one array per field so
// the eight lines step side by side.
struct RoomBands {
  std::array<float, 8> bass_state{};
  std::array<float, 8> treble_state{};
  std::array<float, 8> bass_gain{};
  std::array<float, 8> mid_gain{};
  std::array<float, 8> treble_gain{};
};

struct Room {
  std::uint8_t variant = 0;  // 0 room, 1 acoustic room
  // Acoustic fields.
  DelayCrossfade predelay_fade;
  DelayCrossfade size_fade;
  std::uint64_t fade_frames = 1152;
  RoomBands bands;
  double cached_duck_depth = -1.0;
  double cached_duck_recovery = -1.0;
  double bass_decay_ratio = 1.0;
  double bass_crossover = 1.0;
  float bass_split = 0.0F;
  float treble_split = 0.0F;
  float reflection_width = 1.0F;
  float duck_envelope = 0.0F;
  float duck_attack = 0.0F;
  float duck_release = 0.0F;
  float duck_factor = 0.0F;
  // Lines.
  std::array<HistoryBuffer, 2> predelay_lines;
  std::array<HistoryBuffer, 2> early_lines;
  std::array<HistoryBuffer, 6> diffusion_lines;
  std::array<HistoryBuffer, 8> tank_lines;
  double rate = 48000.0;
  std::array<double, 6> diffusion_delay{};  // samples
  std::array<double, 8> tank_base{};        // samples at size 1
  double phase_a = 0.0;                     // cycles
  double phase_b = 0.0;
  float low_cut_state[2] = {0.0F, 0.0F};
  float output_state[2] = {0.0F, 0.0F};
  std::array<float, 8> damping_state{};
  double predelay = 0.0;  // samples, slewed (room)
  double size = 1.0;
  std::array<float, 8> tank_low_gain{};   // low-band minus high-band gain
  std::array<float, 8> tank_high_gain{};  // high-band gain
  std::array<double, 8> cached_inputs{};
  std::uint64_t countdown = 0;
  std::uint64_t reload = 24;
  std::array<double, kRoomParameters> parameters{};
  float low_cut = 0.0F;
  float high_cut = 0.0F;
  float crossover = 0.0F;
  // Read positions that hold while the size does, worked out again when it changes: early
  // taps (left four, right four), cross reflections (left two, right two) and tank bases
  // (size x base; the acoustic room rounds), at the crossfade's `to` and `from` sizes.
  struct SizeTaps {
    double size = 0.0;
    bool valid = false;
    std::array<HistoryTap, 8> early{};
    std::array<HistoryTap, 4> reflections{};
    std::array<double, 8> tank{};
  };
  SizeTaps taps_to;
  SizeTaps taps_from;
  std::array<HistoryTap, 6> diffusion_taps{};
  SineRotor rotor_a;  // modulation sines of phases a and b
  SineRotor rotor_b;
};

std::array<double, kRoomParameters> room_defaults();
std::array<double, kAcousticRoomParameters> acoustic_room_defaults();

Room room_new(const RoomLayout& layout, std::span<const double, kRoomParameters> parameters);
Room acoustic_room_new(const RoomLayout& layout,
                       std::span<const double, kAcousticRoomParameters> parameters);

// The graph's per-block writes: the room's 13 slots, or the acoustic room's 18 values into
// the slots and acoustic fields (duck factor and release derived again when they changed).
void room_update(Room& room, std::span<const double, kRoomParameters> parameters);
void acoustic_room_update(Room& room, std::span<const double, kAcousticRoomParameters> parameters);

// Derives the decay, filter and band coefficients again when one of their inputs changed.
void room_update_coefficients(Room& room);

std::pair<float, float> room_tick(Room& room, float left, float right) MERROW_NONBLOCKING;

// Frames [0, n) of the two channels in place: the very samples `room_tick` gives frame by
// frame. Runs in which the predelay, the size and the coefficients hold pass through the
// lines a run at a time (every line's reads then come from samples written before the run);
// other frames go through `room_tick`.
void room_process(Room& room, float* left, float* right, std::size_t n) MERROW_NONBLOCKING;
void room_reset(Room& room);
// Zeroes all 18 lines (predelay and early pairs, six diffusion, eight tank) and rewinds them.
void clear_room_lines(Room& room) noexcept;

}  // namespace fx_core
