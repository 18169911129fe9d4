// A sung-like test voice with a known pitch at every sample, for tests and benchmarks:
// phrases of legato notes with glides between them, delayed vibrato, and a harmonic
// spectrum shaped by vowel formants, plus seeded white noise at a chosen SNR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sung_voice {

struct SungPhrase {
  std::vector<double> notes_hz;  // legato notes, each `note_s` long
  double note_s = 0.5;
  double rest_s = 0.25;  // silence after the phrase
  // When not empty, one length per note in seconds, used instead of `note_s`.
  std::vector<double> note_lengths_s = {};
};

enum class Vowel : std::uint8_t { A, I, U, E, O };

// Where the vibrato's phase counts from.
enum class VibratoClock : std::uint8_t { Phrase, Voice };

inline constexpr std::array<Vowel, 5> kDefaultVowels{Vowel::A, Vowel::I, Vowel::U, Vowel::E, Vowel::O};

struct VoiceStyle {
  std::uint32_t rate = 16000;
  double vibrato_hz = 5.5;
  double vibrato_cents = 40.0;  // peak deviation
  double vibrato_delay_s = 0.15;
  double glide_s = 0.08;  // raised-cosine glide centred on each note change
  double attack_s = 0.04;
  double release_s = 0.06;
  double rms = 0.1;  // of the sustained voice
  // Note by note. Built from an array rather than a braced list: GCC 12 at -O3 takes the
  // list's backing store for uninitialised where a test assigns its own vowels.
  std::vector<Vowel> vowels = std::vector<Vowel>(kDefaultVowels.begin(), kDefaultVowels.end());
  VibratoClock vibrato_clock = VibratoClock::Phrase;
  // A slow sine wander of the pitch (peak cents, rate Hz) on the vibrato's clock: the drift
  // a singer's intonation has within and across notes.
  double drift_cents = 0.0;
  double drift_hz = 0.4;
  // A raised-cosine move from one note's vowel to the next, centred on the note change (0: the
  // vowel changes at once, its high band stepping by up to 20 dB within a millisecond).
  double vowel_glide_s = 0.0;
};

struct SungVoice {
  std::vector<float> samples;
  std::vector<double> f0;  // Hz at every sample, 0 where nothing sounds
};

// Deterministic uniform numbers in (0, 1) (splitmix64).
struct Random {
  std::uint64_t state;
  double next();
  double between(double lo, double hi) { return lo + (hi - lo) * next(); }
  double gaussian();
};

// The phrases one after another from sample 0; the vowels go round note by note.
SungVoice sing(const std::vector<SungPhrase>& phrases, const VoiceStyle& style = {});

// Sings one phrase into `voice` from sample `at` (what falls past the end is dropped), its
// first note on vowel number `first_vowel` of the style. Returns the samples its notes
// take, the rest not included.
std::size_t sing_phrase(SungVoice& voice, std::size_t at, const SungPhrase& phrase,
                        const VoiceStyle& style, std::size_t first_vowel);

// Whether [first, last) lies inside the voice and sounds throughout (no sample without a
// pitch): the frames whose analysis window sees only sung audio.
bool sounds_throughout(const SungVoice& voice, std::size_t first, std::size_t last);

// A long take for benchmarks: phrases of 2 to 5 notes (0.3 to 0.8 s each, steps of up to
// 5 semitones between 110 and 660 Hz) with 0.1 to 0.4 s rests, `minutes` long at `rate`.
SungVoice sung_take(double minutes, std::uint64_t seed, std::uint32_t rate);

// One voice sung along a pitch contour given sample by sample (`f0_hz`, 0 where nothing
// sounds) at the style's rate and RMS, on one vowel, with the style's attack and release
// at the ends of every sounding stretch. The style's notes, glides and vibrato are not used:
// the contour holds whatever the case needs (scoops, slides, vibrato).
SungVoice sing_contour(const std::vector<double>& f0_hz, const VoiceStyle& style, Vowel vowel);

// The pitch of samples [first, last) as a plain autocorrelation tracker hears it, sharing
// nothing with the program's detectors: 40 ms windows every 5 ms, each reading the lag of
// the deepest normalised difference within 30 % of `guess_hz` (parabolic between lags),
// windows that repeat poorly skipped. Returns the median reading in Hz, 0 when no window
// reads.
double tracked_pitch_hz(const std::vector<float>& samples, std::uint32_t rate, std::size_t first,
                        std::size_t last, double guess_hz);

// White noise added at `snr_db` below the mean power of the sounding samples.
std::vector<float> with_noise(const SungVoice& voice, double snr_db, std::uint64_t seed);

}  // namespace sung_voice
