// The audio-thread mixer: renders one block of stereo output from a MixerState.
//
// One call, in this order: takes at most one transport command, a replacement for each
// live track (the live one and the second) and a seek request from the engine; moves the
// transport at the block start; publishes a snapshot of the playhead into the shared block;
// renders every frame (transport per frame, tracks sampled with linear interpolation, the
// live tracks' 8 ms crossfades, stem strips, per-track and master gain ramps, edge fades, a clamp to
// -1..1 with non-finite samples made 0); publishes position, playing and ended.
//
// End modes at the end of the tracks (the end is `length`, or min(stop_frame, length)
// for StopAt): Hold parks the playhead there and ends; Rewind ends too, but a seek clears
// the end and a play command restarts from frame 0; StopAt is Hold at its own end; Wrap
// continues from playhead mod length. An end mode outside 0..3 acts as Hold.
//
// Reading the snapshot on the engine side: load `sequence` (acquire), then the snapshot
// fields (acquire), then `sequence` again; the snapshot is whole when both reads give the
// same even value.
//
// Thread rules: only the one audio thread calls it, with exclusive access to the state.
// It never allocates, frees, locks or waits: spent commands go back through the command
// ring, replaced live tracks through their mailbox slots, and a busy ring or slot only
// postpones work to the next block.
#pragma once

#include <span>

#include "playback-core/mixer_state.hpp"
#include "sync-core/nonblocking.hpp"

namespace playback_core {

// Renders min(left.size(), right.size()) frames into the front of both buffers; samples
// past that in the longer buffer are left untouched. Cannot fail.
void mix_output_block(MixerState& state, std::span<float> left,
                      std::span<float> right) noexcept MERROW_NONBLOCKING;

// Smoothstep (3 - 2x) x^2, computed in 64-bit and narrowed to 32-bit.
float edge_fade_curve(double x) noexcept;

}  // namespace playback_core
