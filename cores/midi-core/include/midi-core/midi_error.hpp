// MidiError: the error of reading Standard MIDI Files and of the tempo and meter maps.
#pragma once

#include <string>

namespace midi_core {

enum class MidiErrorKind {
  Io,     // an operating-system I/O error: "io error: " + its text
  Parse,  // "midi parse failed: " + the text
};

struct MidiError {
  MidiErrorKind kind = MidiErrorKind::Parse;
  std::string text;  // the I/O error's own text, or the parse failure's text
  int os_error = 0;  // Io: the errno, when known

  std::string display() const;
};

MidiError midi_parse_error(std::string text);

}  // namespace midi_core
