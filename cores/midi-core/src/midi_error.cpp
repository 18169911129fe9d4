/*
 * Builds parse errors and turns both error kinds into one printable line, prefix plus text;
 * os_error is not shown.
 */
#include "midi-core/midi_error.hpp"

#include <utility>

namespace midi_core {

std::string MidiError::display() const {
  switch (kind) {
    case MidiErrorKind::Io: return "io error: " + text;
    case MidiErrorKind::Parse: return "midi parse failed: " + text;
  }
  return text;
}

MidiError midi_parse_error(std::string text) {
  return MidiError{MidiErrorKind::Parse, std::move(text), 0};
}

}  // namespace midi_core
