// Guide records that harmony voices attach to a source's clock beside its notes: chord
// regions for chord voices and MIDI guide notes for MIDI voices.
//
// Spans are source frames [start, end) on the same clock as the NoteSequence. Plain data.
#pragma once

#include "harmony-core/chord_symbol.hpp"
#include "harmony-core/midi.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core {

struct ChordRegion {
  SourceSpan span;
  harmony_core::ChordSymbol chord;

  friend bool operator==(const ChordRegion&, const ChordRegion&) = default;
};

struct MidiGuideNote {
  SourceSpan span;
  harmony_core::MidiNote pitch;

  friend bool operator==(const MidiGuideNote&, const MidiGuideNote&) = default;
};

}  // namespace pitch_core
