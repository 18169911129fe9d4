/*
 * Holds the constant catalogue of rack modules and their controls, and converts control values
 * between plain numbers, the 0 to 1 range and text. The static_asserts check the table against the
 * module enumeration and the factory recipes against the table, so a mismatch stops the build. At
 * run time callers find a descriptor by kind or id, pick a spec by key and pass it to the
 * conversion functions. Those bring plain values into range through spec_sanitize_plain, so they
 * agree on limits, rounding and what replaces a number that is not finite. Nothing here changes
 * after compilation.
 */
#include "tessarynth-engine/domain/module_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "domain/factory_recipes.hpp"

namespace tessarynth_engine {
namespace {

using U = ValueUnit;
using SV = std::string_view;

// Single bits that are combined with '|', as in kLog | kOff. The enum is unscoped so that the
// result converts to the unsigned parameter of cont without a cast.
enum Flag : unsigned { kNone = 0, kLog = 1, kBipolar = 2, kOff = 4 };

// Builds the spec of a sliding control; the numbers are minimum, maximum and default, in that
// order and in the control's own unit. Percent controls hold fractions, so 1 means 100 %. kOff
// makes the default value read as "Off" in format_spec_value and lets spec_parse_value_text accept
// that word.
constexpr ParameterSpec cont(SV key, SV label, U unit, float min, float max, float def, unsigned flags = kNone) {
  ParameterSpec s;
  s.scale = ScaleKind::Continuous;
  s.unit = unit;
  s.logarithmic = (flags & kLog) != 0;
  s.bipolar = (flags & kBipolar) != 0;
  s.min = min;
  s.max = max;
  s.key = key;
  s.label = label;
  s.default_value = def;
  s.off_at_default = (flags & kOff) != 0;
  return s;
}

// Builds the spec of a control that picks from a list. Its value is the index of the option, so
// def is an index too. The spec keeps a span and not a copy, which is why the option lists are
// constants at namespace scope.
constexpr ParameterSpec choice(SV key, SV label, std::span<const SV> options, float def) {
  ParameterSpec s;
  s.scale = ScaleKind::Choice;
  s.unit = U::Plain;
  s.min = 0.0F;
  // The test for an empty list comes first because size() - 1 is unsigned and would wrap to a huge
  // maximum.
  s.max = static_cast<float>(options.empty() ? 0 : options.size() - 1);
  s.options = options;
  s.key = key;
  s.label = label;
  s.default_value = def;
  return s;
}

// In this and the following lists the position of a label is its value. Moving a label or
// inserting one in the middle changes what an index means, including the defaults in the tables
// below; adding at the end leaves the existing indexes as they are. Recipes name the label, so
// renaming one breaks the recipes that use it at compile time.
constexpr SV kGateModes[] = {"Breath", "Smooth", "Tight"};
// Some labels contain characters outside ASCII. ascii_iequal folds only A to Z and compares other
// bytes as they are, so "c♯" finds "C♯" but "C#" does not.
constexpr SV kKeys[] = {"C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"};
constexpr SV kScales[] = {"Chromatic", "Major", "Minor", "Pentatonic"};
constexpr SV kDeEsserModes[] = {"Split", "Wide", "Silk"};
constexpr SV kDeHarshModes[] = {"Warm", "Silk", "Crisp"};
constexpr SV kCircuits[] = {"Opto", "FET", "VCA", "Modern"};
constexpr SV kOffOn[] = {"Off", "On"};
constexpr SV kChannels[] = {"Mono", "Stereo"};
constexpr SV kConsoles[] = {"Tube 610", "Neve 73", "Tape", "Lo-Fi"};
constexpr SV kCurves[] = {"Clean", "Analog", "Broadcast"};
constexpr SV kExciterModes[] = {"Silk", "Sparkle", "Vintage"};
constexpr SV kCharacters[] = {"Natural", "Deep", "Bright", "Robot"};
// The sign is part of the label, so "+3" has to be written with it both in recipes and in typed
// text.
constexpr SV kVoice1[] = {"-12", "-7", "-5", "-3", "+3", "+4", "+5", "+7", "+12"};
// "Off" is an ordinary option with index 0 here and has nothing to do with the kOff flag.
constexpr SV kVoice2[] = {"Off", "-12", "-5", "+3", "+5", "+7", "+12"};
constexpr SV kDoublerModes[] = {"ADT", "Wide", "Choir"};
constexpr SV kChorusModes[] = {"Dimension", "Ensemble", "Tri-Chorus"};
constexpr SV kChorusEngines[] = {"Classic", "Studio"};
constexpr SV kRadioStyles[] = {"Telephone", "Megaphone", "Vinyl", "Intercom"};
constexpr SV kRoutings[] = {"Stereo", "Ping-Pong", "Slapback", "Tape"};
constexpr SV kSpaces[] = {"Plate", "Hall", "Chamber", "Shimmer"};
constexpr SV kLimiterStyles[] = {"Transparent", "Loud", "Broadcast"};
constexpr SV kVoiceInputs[] = {"Left / Right", "Center Sum"};

// This and the following tables are one module's controls each. The number of rows must equal the
// module's entry in kModuleParameterCounts, or catalogue_is_consistent fails the build. Recipes
// and set_module_value_by_key address a control by its key, the first column; the second is the
// label.
constexpr ParameterSpec kGate[] = {
    cont("threshold", "Threshold", U::Decibels, -80, -18, -52),
    cont("range", "Floor", U::Decibels, -60, 0, -24),
    cont("attack", "Attack", U::Milliseconds, 0.5F, 40, 4),
    cont("release", "Release", U::Milliseconds, 20, 500, 130),
    choice("mode", "Mode", kGateModes, 0),
};

constexpr ParameterSpec kPitch[] = {
    cont("retune", "Retune", U::Milliseconds, 0, 100, 18),
    cont("humanize", "Humanize", U::Percent, 0, 1, 0.3F),
    cont("shift", "Transpose", U::Semitones, -12, 12, 0, kBipolar),
    cont("mix", "Mix", U::Percent, 0, 1, 1),
    choice("key", "Key", kKeys, 0),
    choice("scale", "Scale", kScales, 0),
};

// A kLog control spends equal travel on equal ratios. Halfway along freq is the square root of
// 2500 times 12000, about 5477 Hz, where a linear control would give 7250 Hz.
constexpr ParameterSpec kDeEsser[] = {
    cont("threshold", "Threshold", U::Decibels, -50, 0, -24),
    cont("freq", "Frequency", U::Hertz, 2500, 12000, 6200, kLog),
    cont("range", "Range", U::Decibels, 0, 20, 9),
    cont("width", "Focus Q", U::Plain, 0.5F, 4, 1.4F),
    choice("mode", "Mode", kDeEsserModes, 0),
};

// The mode default is index 1, "Silk", not the first option.
constexpr ParameterSpec kDeHarsh[] = {
    cont("threshold", "Threshold", U::Decibels, -48, 0, -22),
    cont("freq", "Focus", U::Hertz, 1400, 5500, 2900, kLog),
    cont("depth", "Depth", U::Decibels, 0, 15, 6.5F),
    cont("speed", "Speed", U::Milliseconds, 5, 120, 28),
    choice("mode", "Mode", kDeHarshModes, 1),
};

// key_hp, key_lp and range carry kOff and have their defaults at an end of their range, so they
// read "Off" at 20 Hz, 20000 Hz and 48 dB. knee_scale is a percentage that goes up to 4, shown as
// 400%.
constexpr ParameterSpec kComp[] = {
    cont("threshold", "Threshold", U::Decibels, -42, 0, -19),
    cont("ratio", "Ratio", U::Ratio, 1, 12, 3.8F),
    cont("attack", "Attack", U::Milliseconds, 0.5F, 80, 12),
    cont("release", "Release", U::Milliseconds, 20, 1000, 160),
    cont("blend", "Blend", U::Percent, 0, 1, 0.9F),
    cont("makeup", "Makeup", U::Decibels, 0, 24, 3.5F),
    choice("style", "Circuit", kCircuits, 0),
    cont("key_hp", "Key Low Cut", U::Hertz, 20, 3000, 20, kLog | kOff),
    cont("key_lp", "Key High Cut", U::Hertz, 220, 20000, 20000, kLog | kOff),
    cont("rms_mix", "RMS Blend", U::Percent, 0, 1, 0),
    cont("rms_time", "RMS Avg", U::Milliseconds, 1, 80, 12),
    choice("listen", "Key Listen", kOffOn, 0),
    cont("knee_scale", "Knee Scale", U::Percent, 0, 4, 1),
    cont("range", "Range", U::Decibels, 0.1F, 48, 48, kOff),
    cont("hold", "Hold", U::Milliseconds, 0, 500, 0),
    cont("program", "Auto Release", U::Percent, 0, 1, 0),
    choice("channels", "Channels", kChannels, 0),
    cont("stereo_link", "Link", U::Percent, 0, 1, 1),
};

// Keys and labels differ: bite is labelled "Presence" and voicing "Console". Recipes have to use
// the keys.
constexpr ParameterSpec kPreamp[] = {
    cont("gain", "Drive", U::Decibels, -12, 20, 3, kBipolar),
    cont("warmth", "Warmth", U::Percent, 0, 1, 0.38F),
    cont("bite", "Presence", U::Percent, 0, 1, 0.22F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.85F),
    cont("level", "Output", U::Decibels, -12, 12, 0, kBipolar),
    choice("voicing", "Console", kConsoles, 0),
};

// The gain defaults are not 0, so a recipe that does not mention eq:mud still gets -2 dB there,
// and +2.5 dB at eq:air.
constexpr ParameterSpec kEq[] = {
    cont("hpf", "HPF", U::Hertz, 20, 300, 85, kLog),
    cont("body", "Body 180", U::Decibels, -12, 12, 1.5F, kBipolar),
    cont("mud", "Mud 380", U::Decibels, -12, 12, -2, kBipolar),
    cont("presence", "Presence 3k", U::Decibels, -12, 12, 2, kBipolar),
    cont("air", "Air 11k", U::Decibels, -12, 12, 2.5F, kBipolar),
    cont("lpf", "LPF", U::Hertz, 5000, 20000, 18000, kLog),
    choice("curve", "Curve", kCurves, 0),
};

constexpr ParameterSpec kExciter[] = {
    cont("amount", "Drive", U::Percent, 0, 1, 0.34F),
    cont("freq", "Air Band", U::Hertz, 3000, 14000, 7500, kLog),
    cont("shimmer", "Sheen", U::Percent, 0, 1, 0.45F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.32F),
    choice("mode", "Voicing", kExciterModes, 0),
};

// throat and bright have no unit and are formatted with two decimals, so 0.4 reads "0.40".
constexpr ParameterSpec kFormant[] = {
    cont("shift", "Shift", U::Semitones, -12, 12, 0, kBipolar),
    cont("throat", "Throat", U::Plain, -1, 1, 0, kBipolar),
    cont("bright", "Brightness", U::Plain, -1, 1, 0, kBipolar),
    cont("mix", "Mix", U::Percent, 0, 1, 0.75F),
    choice("character", "Character", kCharacters, 0),
};

// The defaults are indexes: 4 is "+3" in kVoice1 and 5 is "+7" in kVoice2. The two lists differ,
// so the same index does not mean the same interval in both.
constexpr ParameterSpec kHarmonizer[] = {
    choice("voice1", "Voice 1", kVoice1, 4),
    choice("voice2", "Voice 2", kVoice2, 5),
    cont("detune", "Detune", U::Plain, 0, 30, 6),
    cont("spread", "Spread", U::Percent, 0, 1, 0.78F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.38F),
};

constexpr ParameterSpec kDoubler[] = {
    cont("width", "Width", U::Percent, 0, 1, 0.75F),
    cont("detune", "Detune", U::Plain, 0, 25, 9),
    cont("delay", "Haas Delay", U::Milliseconds, 5, 45, 18),
    cont("depth", "Motion", U::Percent, 0, 1, 0.4F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.35F),
    choice("mode", "Mode", kDoublerModes, 0),
};

// lowcut and highcut are linear although they are frequencies, because they start at 0 and a
// logarithmic scale has no zero.
constexpr ParameterSpec kChorus[] = {
    cont("rate", "Rate", U::Hertz, 0.05F, 5, 0.55F),
    cont("depth", "Depth", U::Percent, 0, 1, 0.45F),
    cont("spread", "Spread", U::Percent, 0, 1, 0.75F),
    cont("tone", "Tone", U::Percent, 0, 1, 0.65F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.28F),
    choice("mode", "Mode", kChorusModes, 0),
    choice("engine", "Chorus Engine", kChorusEngines, 0),
    cont("base", "Base Delay", U::Milliseconds, 2, 48, 9),
    cont("tap_spread", "Tap Spread", U::Milliseconds, 0, 18, 7),
    cont("excursion", "Excursion", U::Milliseconds, 0, 12, 6),
    cont("phase", "Stereo Phase", U::Degrees, 0, 180, 110),
    cont("wave", "Sine/Triangle", U::Percent, 0, 1, 0),
    cont("drift", "Drift", U::Percent, 0, 1, 0.18F),
    cont("lowcut", "Low Cut", U::Hertz, 0, 2400, 130),
    cont("highcut", "High Cut", U::Hertz, 0, 20000, 9600),
    cont("width", "Wet Width", U::Percent, 0, 2, 1),
    cont("wet_gain", "Wet Gain", U::Decibels, -18, 12, 0, kBipolar),
};

constexpr ParameterSpec kRadio[] = {
    cont("crunch", "Crunch", U::Percent, 0, 1, 0.45F),
    cont("focus", "Band", U::Hertz, 600, 3800, 1550, kLog),
    cont("flutter", "Flutter", U::Percent, 0, 1, 0.25F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.85F),
    choice("style", "Style", kRadioStyles, 0),
};

// The routing default is index 1, "Ping-Pong". Feedback ends at 0.88, which makes it the one
// percentage here whose maximum is below 1; a recipe that asks for more does not build.
constexpr ParameterSpec kDelay[] = {
    cont("time", "Time", U::Milliseconds, 40, 1200, 280),
    cont("feedback", "Feedback", U::Percent, 0, 0.88F, 0.32F),
    cont("duck", "Ducking", U::Percent, 0, 1, 0.45F),
    cont("tone", "Tone", U::Percent, 0, 1, 0.55F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.24F),
    choice("routing", "Routing", kRoutings, 1),
    cont("offset", "L/R Offset", U::Milliseconds, -100, 100, 0, kBipolar),
    cont("width", "Wet Width", U::Percent, 0, 2, 1),
    cont("lowcut", "Low Cut", U::Hertz, 20, 2400, 20, kLog | kOff),
    cont("highcut", "High Cut", U::Hertz, 300, 20000, 20000, kLog | kOff),
    cont("duck_release", "Duck Release", U::Milliseconds, 40, 1200, 220),
};

// A width of 2 is 200 %, and the default of 1 reads "100%". The two cut controls read "Off" at
// their defaults, 20 Hz and 20000 Hz.
constexpr ParameterSpec kReverb[] = {
    cont("decay", "Decay", U::Percent, 0, 1, 0.48F),
    cont("predelay", "Pre-delay", U::Milliseconds, 0, 160, 32),
    cont("damping", "Damping", U::Percent, 0, 1, 0.48F),
    cont("shimmer", "Shimmer", U::Percent, 0, 1, 0),
    cont("duck", "Ducking", U::Percent, 0, 1, 0.3F),
    cont("mix", "Mix", U::Percent, 0, 1, 0.22F),
    choice("space", "Space", kSpaces, 0),
    cont("diffusion", "Input Diff.", U::Percent, 0, 1, 1),
    cont("density", "Tank Diff.", U::Percent, 0, 1, 1),
    cont("lowcut", "Low Cut", U::Hertz, 20, 2400, 20, kLog | kOff),
    cont("highcut", "High Cut", U::Hertz, 300, 20000, 20000, kLog | kOff),
    cont("width", "Wet Width", U::Percent, 0, 2, 1),
};

constexpr ParameterSpec kLimiter[] = {
    cont("ceiling", "Ceiling", U::Decibels, -12, 0, -0.5F),
    cont("threshold", "Threshold", U::Decibels, -24, 0, -6),
    cont("release", "Release", U::Milliseconds, 15, 400, 80),
    cont("punch", "Punch", U::Percent, 0, 1, 0.25F),
    choice("style", "Style", kLimiterStyles, 0),
};

// q is logarithmic though it has no unit. For freq, the middle of the travel is the square root of
// 20 times 20000, about 632 Hz.
constexpr ParameterSpec kDynamicEq[] = {
    cont("freq", "Frequency", U::Hertz, 20, 20000, 2800, kLog),
    cont("q", "Q", U::Plain, 0.35F, 24, 2, kLog),
    cont("gain", "Static Gain", U::Decibels, -18, 18, 0, kBipolar),
    cont("range", "Range", U::Decibels, -18, 18, -6, kBipolar),
    cont("threshold", "Threshold", U::Decibels, -84, 0, -24),
    cont("ratio", "Ratio", U::Ratio, 1, 20, 2.5F),
    cont("knee", "Knee", U::Decibels, 0, 24, 6),
    cont("attack", "Attack", U::Milliseconds, 0.1F, 200, 8, kLog),
    cont("release", "Release", U::Milliseconds, 5, 2000, 110, kLog),
    cont("rms_mix", "RMS Blend", U::Percent, 0, 1, 1),
    cont("rms_time", "RMS Avg", U::Milliseconds, 0.5F, 100, 12, kLog),
    cont("stereo_link", "Link", U::Percent, 0, 1, 1),
    choice("listen", "Key Listen", kOffOn, 0),
};

// attack and hold reach 0 and so stay linear, while release and peak_decay start above 0 and are
// logarithmic.
constexpr ParameterSpec kExpander[] = {
    cont("threshold", "Threshold", U::Decibels, -96, 0, -40),
    cont("ratio", "Expansion Ratio", U::Ratio, 1, 20, 3, kLog),
    cont("knee", "Knee", U::Decibels, 0, 24, 6),
    cont("range", "Max Attenuation", U::Decibels, 0, 96, 30),
    cont("hysteresis", "Hysteresis", U::Decibels, 0, 24, 4),
    cont("attack", "Attack", U::Milliseconds, 0, 120, 0.8F),
    cont("hold", "Hold", U::Milliseconds, 0, 1000, 25),
    cont("release", "Release", U::Milliseconds, 5, 2000, 90, kLog),
    cont("peak_decay", "Peak Decay", U::Milliseconds, 0.5F, 180, 12, kLog),
    cont("rms_mix", "RMS Blend", U::Percent, 0, 1, 0.25F),
    cont("rms_time", "RMS Avg", U::Milliseconds, 0.5F, 150, 10, kLog),
    cont("key_hp", "Key Low Cut", U::Hertz, 20, 18000, 20, kLog | kOff),
    cont("key_lp", "Key High Cut", U::Hertz, 20, 20000, 20000, kLog | kOff),
    cont("stereo_link", "Link", U::Percent, 0, 1, 1),
    choice("listen", "Key Listen", kOffOn, 0),
    cont("mix", "Mix", U::Percent, 0, 1, 1),
};

// The ratio and size controls are percentages that may go above 1: a size of 0.92 reads "92%", and
// typing 150 gives 1.5. The middle of the mid_decay travel is about 1.55 s, the square root of
// 0.15 times 16.
constexpr ParameterSpec kAcousticRoom[] = {
    cont("mix", "Mix", U::Percent, 0, 1, 0.25F),
    cont("mid_decay", "Mid Decay", U::Seconds, 0.15F, 16, 1.5F, kLog),
    cont("predelay", "Pre-Delay", U::Milliseconds, 0, 250, 18),
    cont("size", "Room Size", U::Percent, 0.5F, 2, 0.92F),
    cont("early_width", "Reflection Width", U::Percent, 0, 2, 0.72F),
    cont("balance", "Early / Late", U::Percent, 0, 1, 0.68F),
    cont("diffusion", "Diffusion", U::Percent, 0, 1, 0.75F),
    cont("tail_width", "Tail Width", U::Percent, 0, 2, 1.18F),
    cont("mod_rate", "Mod Rate", U::Hertz, 0.02F, 4, 0.46F, kLog),
    cont("mod_depth", "Mod Depth", U::Milliseconds, 0, 2, 0.2F),
    cont("bass_ratio", "Bass Decay Ratio", U::Percent, 0.2F, 2, 0.82F),
    cont("bass_x", "Bass Crossover", U::Hertz, 60, 700, 225, kLog),
    cont("treble_ratio", "Treble Decay Ratio", U::Percent, 0.2F, 2, 0.55F),
    cont("treble_x", "Treble Crossover", U::Hertz, 1100, 14000, 4100, kLog),
    cont("lowcut", "Low Cut", U::Hertz, 0, 1800, 95),
    cont("highcut", "High Cut", U::Hertz, 900, 20000, 9800, kLog),
    cont("duck_db", "Ducking Depth", U::Decibels, 0, 24, 4),
    cont("duck_release", "Ducking Recovery", U::Milliseconds, 30, 1800, 230, kLog),
};

constexpr ParameterSpec kResonance[] = {
    cont("focus_low", "Focus Low", U::Hertz, 90, 10000, 1400, kLog),
    cont("focus_high", "Focus High", U::Hertz, 300, 12500, 5800, kLog),
    cont("max_cut", "Max Cut", U::Decibels, 0, 18, 10),
    cont("prominence", "Prominence", U::Decibels, 3, 30, 9),
    cont("floor", "Level Floor", U::Decibels, -75, -12, -48),
    cont("q", "Notch Q", U::Plain, 3, 26, 14, kLog),
    cont("persistence", "Persistence", U::Milliseconds, 0, 100, 18),
    cont("attack", "Attack", U::Milliseconds, 1, 120, 7, kLog),
    cont("release", "Release", U::Milliseconds, 8, 1200, 100, kLog),
    cont("mix", "Mix", U::Percent, 0, 1, 1),
    choice("difference", "Difference Listen", kOffOn, 0),
};

// The pans are percentages from -1 to 1, so -0.84 reads "-84%". The detunes are in cents, not
// semitones.
constexpr ParameterSpec kStereoDetune[] = {
    cont("dry", "Dry", U::Percent, 0, 1.5F, 1),
    cont("wet", "Wet Level", U::Percent, 0, 1.5F, 1),
    cont("detune_a", "A Detune", U::Cents, -50, 50, -9, kBipolar),
    cont("detune_b", "B Detune", U::Cents, -50, 50, 12, kBipolar),
    cont("delay_a", "A Delay", U::Milliseconds, 6, 120, 17),
    cont("level_a", "A Level", U::Percent, 0, 1, 0.28F),
    cont("pan_a", "A Pan", U::Percent, -1, 1, -0.84F, kBipolar),
    cont("delay_b", "B Delay", U::Milliseconds, 6, 120, 28),
    cont("level_b", "B Level", U::Percent, 0, 1, 0.28F),
    cont("pan_b", "B Pan", U::Percent, -1, 1, 0.84F, kBipolar),
    cont("low_cut", "Low Cut", U::Hertz, 0, 900, 130),
    cont("high_cut", "High Cut", U::Hertz, 1200, 18000, 8800, kLog),
    cont("drift", "Drift Depth", U::Cents, 0, 12, 1.5F),
    cont("drift_rate", "Drift Rate", U::Hertz, 0.05F, 2.5F, 0.31F, kLog),
    cont("protect", "Onset Protect", U::Percent, 0, 1, 0.45F),
    cont("recovery", "Recovery", U::Milliseconds, 12, 240, 68, kLog),
    choice("voice_input", "Voice Input", kVoiceInputs, 0),
};

using MS = ModuleSection;
using K = ModuleKind;

// The row of a module must stand at the index of its kind, because module_descriptor uses the kind
// as a subscript. The first column is the id that recipes and module_kind_by_id use, and it can
// differ from the title beside it: "comp" is titled "Opto Comp". The control tables are held as
// spans over the arrays above.
constexpr std::array<ModuleDescriptor, kModuleCount> kCatalog = {{
    {"gate", "Breath Gate", "Room floor and heavy breath control", "#38bdf8", kGate, K::Gate, MS::PitchClean, false},
    {"pitch", "Pitch Tune", "Real-time vocal pitch lock and transpose", "#a855f7", kPitch, K::Pitch, MS::PitchClean, false},
    {"deesser", "De-Esser", "Split-band vocal sibilance tamer", "#fb7185", kDeEsser, K::DeEsser, MS::PitchClean, true},
    {"deharsh", "De-Harsh", "Dynamic nasal glare and resonance smoother", "#f43f5e", kDeHarsh, K::DeHarsh, MS::PitchClean, false},
    {"comp", "Opto Comp", "Optical, FET and parallel vocal compression", "#f59e0b", kComp, K::Comp, MS::DynamicsTone, true},
    {"preamp", "Tube Pre", "Analog console preamp and harmonic saturation", "#fb923c", kPreamp, K::Preamp, MS::DynamicsTone, true},
    {"eq", "Vocal EQ", "Five-band studio vocal sculpting with HPF/LPF", "#34d399", kEq, K::Eq, MS::DynamicsTone, true},
    {"exciter", "Air Exciter", "Oversampled silky high-end vocal harmonic sheen", "#22d3ee", kExciter, K::Exciter, MS::DynamicsTone, true},
    {"formant", "Formant", "Vocal tract throat and timbre transformer", "#c084fc", kFormant, K::Formant, MS::HarmonyWidth, false},
    {"harmonizer", "Harmonizer", "Dual-voice stereo musical vocal harmony", "#e879f9", kHarmonizer, K::Harmonizer, MS::HarmonyWidth, false},
    {"doubler", "Doubler", "Studio ADT stereo vocal thickener", "#ec4899", kDoubler, K::Doubler, MS::HarmonyWidth, false},
    {"chorus", "Dimension", "Multi-voice stereo vocal ensemble chorus", "#60a5fa", kChorus, K::Chorus, MS::HarmonyWidth, false},
    {"radio", "Radio FX", "Telephone, megaphone and lo-fi cassette coloration", "#f97316", kRadio, K::Radio, MS::SpaceMaster, false},
    {"delay", "Vocal Delay", "Auto-ducking stereo ping-pong, slap and tape echo", "#3b82f6", kDelay, K::Delay, MS::SpaceMaster, false},
    {"reverb", "Vocal Space", "Studio plate, hall, chamber and shimmer ambience", "#818cf8", kReverb, K::Reverb, MS::SpaceMaster, true},
    {"limiter", "Peak Limiter", "Zero-latency vocal sample-peak limiter", "#fb7185", kLimiter, K::Limiter, MS::SpaceMaster, false},
    {"dynamic-eq", "Dynamic EQ", "Level-sensitive resonance shaping", "#2dd4bf", kDynamicEq, K::DynamicEq, MS::DynamicsTone, false},
    {"expander", "Stereo Expander", "Reduces low-level noise and bleed", "#38bdf8", kExpander, K::Expander, MS::PitchClean, false},
    {"acoustic-room", "Acoustic Room", "Stereo room with three-band decay and input ducking", "#38bdf8", kAcousticRoom, K::AcousticRoom, MS::SpaceMaster, false},
    {"resonance-suppressor", "Resonance Suppressor", "Tracks and reduces persistent spectral peaks", "#a78bfa", kResonance, K::ResonanceSuppressor, MS::PitchClean, false},
    {"stereo-detune", "Stereo Detune", "Two independent pitch voices", "#dd89bb", kStereoDetune, K::StereoDetune, MS::HarmonyWidth, false},
}};

// Guards what module_descriptor takes for granted. A module inserted in one place but not in the
// other would otherwise hand out a neighbour's controls.
constexpr bool catalogue_is_consistent() {
  for (std::size_t i = 0; i < kModuleCount; ++i) {
    if (kind_index(kCatalog[i].kind) != i) return false;
    // Ties the length of each control table to the count declared for the module, so that adding a
    // control means changing both.
    if (kCatalog[i].params.size() != kModuleParameterCounts[i]) return false;
  }
  return true;
}
static_assert(catalogue_is_consistent());

// The factory voices name only modules, controls and options of this catalogue, with values
// inside the controls' ranges; the second check keeps a check that passes everything out.
static_assert(recipes::factory_recipes_fit(kCatalog));
// Each entry must be refused, for a reason of its own: a module id that does not exist, an unknown
// option, an unknown key, a ratio above the maximum of 12, trailing text after a number, a switch
// that is neither on nor off, a master level that is no number, a missing colon, an empty value,
// and '=' before the colon.
constexpr std::string_view kUnfitChanges[] = {
    "compressor:on", "comp:style=Tube", "comp:knee2=3", "comp:ratio=100", "comp:ratio=4x",
    "gate:maybe",    "master=loud",     "comp",         "eq:hpf=",        "gate=on:x"};
constexpr bool unfit_changes_refused() {
  for (const std::string_view change : kUnfitChanges) {
    if (recipes::recipe_fits(kCatalog, change)) return false;
  }
  // The other direction: an empty recipe and an ordinary one must pass, so a check that refuses
  // everything does not get through either.
  return recipes::recipe_fits(kCatalog, "") && recipes::recipe_fits(kCatalog, "gate:on|master=-1.5");
}
static_assert(unfit_changes_refused());

// NaN passes through both comparisons unchanged, so callers have to replace it first, as
// spec_sanitize_plain does. If lo is above hi the result is hi, whereas std::clamp would be
// undefined.
float clamp_f(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

std::size_t choice_count(const ParameterSpec& spec) { return spec.options.size(); }

// Kept in double so that the logarithms in the two conversions lose less than they would in float.
struct LogBounds {
  double lo;
  double hi;
};

LogBounds log_bounds(const ParameterSpec& spec) {
  // A minimum of 0 or less has no logarithm, so the lower bound is raised to 0.0001.
  const double lo = std::max(static_cast<double>(spec.min), 0.0001);
  const double max = static_cast<double>(spec.max);
  // Keeps hi slightly above lo, so that the difference of logarithms that
  // spec_normalized_from_plain divides by is not 0. With lo at 0.0001 the least hi is 0.00010001.
  // NaN is tested by itself because std::max returns its first argument when the comparison with
  // NaN is false.
  const double hi = std::isnan(max) ? lo * 1.0001 : std::max(max, lo * 1.0001);
  return {lo, hi};
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z and nothing else, whatever the locale, so the bytes of UTF-8 characters stay as
    // they are.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Written out instead of calling std::isspace, which depends on the locale and is undefined for
// negative char values such as UTF-8 bytes may have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same text without copying, so the result is valid no longer than the
// text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number with an optional sign, digits and at most one point; no exponent.
std::optional<float> read_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a '-' itself, so once the '+' is gone "+-3" would read as -3 without this
    // test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float value = 0.0F;
  // The fixed format stops at an exponent, so "1e3" leaves end short of the text and is refused
  // below. A number too large for float comes back as an error and is refused as well.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view module_section_title(ModuleSection section) {
  switch (section) {
    case ModuleSection::PitchClean: return "Pitch & Clean";
    case ModuleSection::DynamicsTone: return "Dynamics & Tone";
    case ModuleSection::HarmonyWidth: return "Harmony & Width";
    case ModuleSection::SpaceMaster: return "Space & Master";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const ModuleDescriptor& module_descriptor(ModuleKind kind) {
  // A kind beyond the table gives the last module instead of a read past the end, so the reference
  // is valid for whatever kind is passed.
  return kCatalog[std::min(kind_index(kind), kModuleCount - 1)];
}

std::string_view module_id(ModuleKind kind) { return module_descriptor(kind).id; }

// A linear search with an exact, case-sensitive match. The pointer refers to the constant
// catalogue and does not expire; null means that the id is unknown.
const ModuleDescriptor* descriptor_by_id(std::string_view id) {
  for (const ModuleDescriptor& d : kCatalog) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::optional<ModuleKind> module_kind_by_id(std::string_view id) {
  const ModuleDescriptor* d = descriptor_by_id(id);
  if (d == nullptr) return std::nullopt;
  return d->kind;
}

// Gives the position within descriptor.params, for callers that need an index;
// parameter_spec_by_key turns it into a pointer.
std::optional<std::size_t> find_parameter_spec(const ModuleDescriptor& descriptor, std::string_view key) {
  for (std::size_t i = 0; i < descriptor.params.size(); ++i) {
    if (descriptor.params[i].key == key) return i;
  }
  return std::nullopt;
}

const ParameterSpec* parameter_spec_by_key(const ModuleDescriptor& descriptor, std::string_view key) {
  const auto index = find_parameter_spec(descriptor, key);
  return index ? &descriptor.params[*index] : nullptr;
}

float spec_sanitize_plain(const ParameterSpec& spec, float plain) {
  // Has to come before the clamp, which lets NaN through and would turn an infinity into an end of
  // the range instead of the default.
  if (!std::isfinite(plain)) plain = spec.default_value;
  if (spec.scale == ScaleKind::Choice) {
    const std::size_t count = choice_count(spec);
    // An empty option list gives 0 instead of letting the unsigned count - 1 wrap.
    const float last = count == 0 ? 0.0F : static_cast<float>(count - 1);
    // Rounds to the nearest index, with halves away from zero: 1.5 becomes 2. With four options, 7
    // becomes 3.
    return clamp_f(std::round(plain), 0.0F, last);
  }
  return clamp_f(plain, spec.min, spec.max);
}

float spec_plain_from_normalized(const ParameterSpec& spec, float normalized) {
  // NaN and both infinities become 0, the low end; unlike the plain path, this one does not go
  // back to the default.
  const double x = std::isfinite(normalized) ? std::clamp(static_cast<double>(normalized), 0.0, 1.0) : 0.0;
  if (spec.scale == ScaleKind::Choice) {
    const std::size_t count = choice_count(spec);
    const double steps = count == 0 ? 0.0 : static_cast<double>(count - 1);
    // With four options there are three steps, so 0.5 gives 1.5 and rounds to index 2, the third
    // option.
    return static_cast<float>(std::clamp(std::round(x * steps), 0.0, steps));
  }
  const double min = spec.min;
  const double max = spec.max;
  double plain = 0.0;
  if (spec.logarithmic) {
    const LogBounds b = log_bounds(spec);
    // Interpolates between the logarithms. For hpf, from 20 to 300 Hz, 0.5 gives the square root
    // of 6000, about 77.5 Hz, where the linear branch would give 160 Hz.
    plain = std::exp(std::log(b.lo) + x * (std::log(b.hi) - std::log(b.lo)));
  } else {
    plain = min + x * (max - min);
  }
  // exp and log do not hit the ends exactly, and log_bounds may have moved them, so the result is
  // held to the real range of the spec.
  return static_cast<float>(std::clamp(plain, min, max));
}

float spec_normalized_from_plain(const ParameterSpec& spec, float plain) {
  // Done first so that a value outside the range cannot lead to a position outside 0 to 1.
  const double value = spec_sanitize_plain(spec, plain);
  if (spec.scale == ScaleKind::Choice) {
    const std::size_t count = choice_count(spec);
    // With one option or none there are no steps to divide by.
    if (count < 2) return 0.0F;
    return static_cast<float>(value / static_cast<double>(count - 1));
  }
  const double min = spec.min;
  const double max = spec.max;
  // A range with practically no width has one position, 0; dividing by it would give a meaningless
  // or infinite result.
  if (std::abs(max - min) <= 1.1920929e-7) return 0.0F;
  if (spec.logarithmic) {
    const LogBounds b = log_bounds(spec);
    // The inverse of the interpolation in spec_plain_from_normalized. For the hpf default of 85 Hz
    // it is ln(85/20) / ln(300/20), about 0.534. The value is raised to b.lo first, as it may be
    // lower when log_bounds has lifted the minimum.
    return static_cast<float>((std::log(std::max(value, b.lo)) - std::log(b.lo)) / (std::log(b.hi) - std::log(b.lo)));
  }
  return static_cast<float>((value - min) / (max - min));
}

std::string format_spec_value(const ParameterSpec& spec, float plain) {
  const float value = spec_sanitize_plain(spec, plain);
  // An exact comparison is enough, because a default inside the range comes through the clamp
  // unchanged. The comp's key_hp reads "Off" at 20 Hz and "21 Hz" at 21.
  if (spec.off_at_default && value == spec.default_value) return "Off";
  if (spec.scale == ScaleKind::Choice) {
    // The value has already been rounded, so the cast cuts nothing off.
    const std::size_t index = value <= 0.0F ? 0 : static_cast<std::size_t>(value);
    // Happens only for a choice without options, where the sanitized value is 0 and there is no
    // label at 0.
    if (index >= spec.options.size()) return "—";
    return std::string(spec.options[index]);
  }
  const float magnitude = std::abs(value);
  switch (spec.unit) {
    case ValueUnit::Decibels: return fmt::format("{:.1f} dB", value);
    case ValueUnit::Hertz:
      // Slow rates need the decimals: 0.55 reads "0.55 Hz", while 85 reads "85 Hz".
      return magnitude < 10.0F ? fmt::format("{:.2f} Hz", value) : fmt::format("{:.0f} Hz", value);
    case ValueUnit::Milliseconds:
      return magnitude < 100.0F ? fmt::format("{:.1f} ms", value) : fmt::format("{:.0f} ms", value);
    case ValueUnit::Seconds: return fmt::format("{:.2f} s", value);
    case ValueUnit::Percent: {
      const float percent = value * 100.0F;
      // The tolerance takes up float error, so 0.16 reads "16%" even if the product is not exactly
      // 16. A true fraction keeps one decimal: 0.125 reads "12.5%".
      if (std::abs(percent - std::round(percent)) <= 0.001F) return fmt::format("{:.0f}%", percent);
      return fmt::format("{:.1f}%", percent);
    }
    case ValueUnit::Ratio: return fmt::format("{:.1f}:1", value);
    case ValueUnit::Semitones: {
      // Whole steps as they are; a fraction of one is shown, never rounded to the next step.
      if (std::abs(value - std::round(value)) <= 0.001F) return fmt::format("{:.0f} st", value);
      // Shows one decimal when that is enough and two when it is not: 2.5 reads "2.5 st" and 2.25
      // reads "2.25 st".
      if (std::abs(value * 10.0F - std::round(value * 10.0F)) <= 0.01F) return fmt::format("{:.1f} st", value);
      return fmt::format("{:.2f} st", value);
    }
    case ValueUnit::Cents: return fmt::format("{:.1f} ct", value);
    case ValueUnit::Plain: return fmt::format("{:.2f}", value);
    case ValueUnit::Degrees: return fmt::format("{:.0f}°", value);
  }
  // Reached only when the unit is none of the enumerators.
  return fmt::format("{:.2f}", value);
}

// Reads back what format_spec_value writes as well as what a person may type. nullopt means that
// the text could not be read; a number that can be read but is out of range is brought into range
// instead, so "100" for the comp ratio gives 12.
std::optional<float> spec_parse_value_text(const ParameterSpec& spec, std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // Comes before the number parsing, which would refuse the word. The default is the value that
  // reads as "Off".
  if (spec.off_at_default && ascii_iequal(text, "off")) return spec.default_value;
  if (spec.scale == ScaleKind::Choice) {
    for (std::size_t i = 0; i < spec.options.size(); ++i) {
      // The whole label has to match apart from ASCII case; the result is its index, the form in
      // which choices are held.
      if (ascii_iequal(text, spec.options[i])) return static_cast<float>(i);
    }
    return std::nullopt;
  }
  // Takes the leading characters that can belong to a number and ignores what follows, so "4.5 dB"
  // gives "4.5" and "3.8:1" gives "3.8". The unit is not interpreted. Text that starts with a
  // letter leaves an empty run, which read_decimal refuses.
  std::size_t run = 0;
  while (run < text.size()) {
    const char c = text[run];
    if (!((c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.')) break;
    ++run;
  }
  std::string number(text.substr(0, run));
  // A decimal comma counts as a point, so "4,5" is 4.5. "1,200.5" ends up with two points and is
  // refused.
  std::replace(number.begin(), number.end(), ',', '.');
  std::optional<float> value = read_decimal(number);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Percentages are typed as they are shown but held as fractions: "35%" becomes 0.35. The
  // division must come before the clamp, which works on the held value.
  if (spec.unit == ValueUnit::Percent) *value /= 100.0F;
  return spec_sanitize_plain(spec, *value);
}

}  // namespace tessarynth_engine
