// The factory voices' recipes and their compile-time check against the module catalogue
// (module_catalog.cpp asserts it where the catalogue is constant data), so a recipe that
// names a module, control or option the rack lacks, or a value outside a control's range,
// does not build.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"

namespace tessarynth_engine::recipes {

// Each change is "module:on", "module:off", "module:key=value" (a choice by its label) or
// "master=dB", separated by "|".
struct VoiceRecipe {
  // Looked up by exact, case-sensitive match. factory_recipes_fit refuses an empty or repeated
  // name, since find_voice stops at the first match and a second voice of the same name could not
  // be reached.
  std::string_view name;
  // Only reported to callers through factory_voice_category; building the rack does not read it.
  VoiceCategory category;
  // Applied from left to right on top of the default rack, so a control that is not named keeps
  // its default and an empty string gives the plain default rack. The view points at a string
  // literal, which lives as long as the program.
  std::string_view changes;
};

using C = VoiceCategory;

// The array order is the order in which factory_voice_names lists the voices. The size comes from
// kFactoryVoiceCount: one entry too many does not compile, and one too few leaves an entry with an
// empty name, which factory_recipes_fit refuses. Values are in the control's own unit, with
// percentages written as fractions: "delay:time=115" is 115 ms and "delay:mix=0.16" is 16 %.
// Labels must match the catalogue byte for byte, so harmonizer:voice1=+3 names the option "+3" and
// is not read as a number.
inline constexpr std::array<VoiceRecipe, kFactoryVoiceCount> kVoices = {{
    {"Studio Lead", C::Pop, ""},
    {"Modern Pop Gloss", C::Pop,
     "gate:on|gate:threshold=-50|pitch:on|pitch:retune=16|pitch:humanize=0.35|deesser:threshold=-22|"
     "deesser:freq=6800|comp:style=FET|comp:ratio=4.5|comp:attack=6|eq:hpf=100|eq:mud=-3|eq:presence=3.2|"
     "eq:air=4|exciter:amount=0.45|exciter:mode=Sparkle|delay:on|delay:routing=Slapback|delay:time=115|"
     "delay:mix=0.16|reverb:space=Plate|reverb:decay=0.5|reverb:mix=0.22"},
    {"Chart Topper", C::Pop,
     "deharsh:on|deharsh:freq=3100|comp:style=Modern|comp:threshold=-21|comp:ratio=5|preamp:voicing=Neve 73|"
     "preamp:gain=4.5|eq:presence=3|eq:air=3.5|doubler:on|doubler:width=0.8|doubler:mix=0.24|reverb:space=Hall|"
     "reverb:decay=0.58|reverb:duck=0.55|limiter:on|limiter:style=Loud"},
    {"Hyperpop Snap", C::Pop,
     "pitch:on|pitch:retune=1.5|pitch:humanize=0.04|pitch:scale=Major|comp:style=FET|comp:ratio=6.5|"
     "exciter:amount=0.65|exciter:shimmer=0.78|exciter:mix=0.48|formant:on|formant:shift=2.5|formant:bright=0.45|"
     "formant:character=Bright|reverb:space=Shimmer|reverb:shimmer=0.68|reverb:mix=0.28"},
    {"Acoustic Intimate", C::Pop,
     "deesser:mode=Silk|deesser:range=6|comp:style=Opto|comp:threshold=-18|comp:ratio=2.6|comp:blend=0.75|"
     "preamp:voicing=Tube 610|preamp:warmth=0.56|eq:body=2.4|eq:mud=-1.5|eq:presence=1|eq:air=1.8|exciter:off|"
     "reverb:space=Chamber|reverb:decay=0.36|reverb:mix=0.16"},
    {"Indie Bedroom", C::Pop,
     "preamp:voicing=Tape|preamp:gain=6|preamp:warmth=0.65|eq:curve=Analog|eq:lpf=12500|chorus:on|"
     "chorus:mode=Dimension|chorus:rate=0.42|chorus:mix=0.32|delay:on|delay:routing=Tape|delay:time=340|"
     "delay:feedback=0.42|delay:mix=0.24|reverb:space=Hall|reverb:decay=0.62|reverb:mix=0.26"},
    {"Velvet R&B", C::RnB,
     "deharsh:on|deharsh:mode=Silk|comp:style=Opto|comp:threshold=-22|comp:ratio=3.4|preamp:voicing=Tube 610|"
     "preamp:warmth=0.62|eq:body=2.8|eq:mud=-2.2|eq:air=3.2|doubler:on|doubler:mode=Wide|doubler:mix=0.3|"
     "reverb:space=Plate|reverb:predelay=42|reverb:decay=0.55|reverb:mix=0.24"},
    {"Trap Auto-Lead", C::RnB,
     "gate:on|gate:mode=Tight|pitch:on|pitch:retune=3|pitch:humanize=0.08|pitch:scale=Minor|comp:style=FET|"
     "comp:ratio=5.5|comp:attack=3|eq:hpf=115|eq:presence=3.4|eq:air=3|delay:on|delay:routing=Ping-Pong|"
     "delay:time=375|delay:duck=0.68|delay:tone=0.35|delay:mix=0.28|reverb:damping=0.68|reverb:mix=0.2"},
    {"Boom Bap Punch", C::RnB,
     "master=-1.2|comp:style=FET|comp:threshold=-24|comp:ratio=6|comp:attack=2.5|comp:makeup=3.5|"
     "preamp:voicing=Neve 73|preamp:gain=6.5|preamp:bite=0.55|eq:hpf=95|eq:body=2|eq:presence=3.2|delay:on|"
     "delay:routing=Slapback|delay:time=78|delay:feedback=0.14|delay:mix=0.15|reverb:off|limiter:on"},
    {"Neo-Soul Silk", C::RnB,
     "deharsh:on|deharsh:mode=Warm|comp:style=Opto|comp:blend=0.8|preamp:voicing=Tape|preamp:warmth=0.7|"
     "chorus:on|chorus:mode=Ensemble|chorus:depth=0.36|chorus:mix=0.22|reverb:space=Hall|reverb:decay=0.52|"
     "reverb:damping=0.56"},
    {"Ad-Lib Stereo", C::RnB,
     "doubler:on|doubler:mode=Wide|doubler:width=0.95|doubler:mix=0.55|radio:on|radio:style=Telephone|"
     "radio:focus=1850|radio:mix=0.62|delay:on|delay:routing=Ping-Pong|delay:time=420|delay:feedback=0.52|"
     "delay:mix=0.38|reverb:space=Hall|reverb:decay=0.72|reverb:mix=0.34"},
    {"Arena Rock Lead", C::Rock,
     "comp:style=FET|comp:threshold=-23|comp:ratio=5.5|comp:makeup=5.5|preamp:voicing=Tube 610|preamp:gain=9.5|"
     "preamp:bite=0.62|eq:hpf=110|eq:mud=-3.5|eq:presence=4.2|delay:on|delay:routing=Slapback|delay:time=125|"
     "delay:mix=0.22|reverb:space=Hall|reverb:decay=0.64|reverb:mix=0.25|limiter:on"},
    {"Grunge Grit", C::Rock,
     "preamp:voicing=Lo-Fi|preamp:gain=13|preamp:warmth=0.65|preamp:bite=0.72|eq:body=2.5|eq:mud=-4|"
     "eq:presence=3|exciter:off|doubler:on|doubler:detune=15|doubler:mix=0.34|delay:on|delay:routing=Slapback|"
     "delay:time=95|delay:mix=0.2|reverb:space=Chamber|reverb:mix=0.14"},
    {"Live Stage Monitor", C::Rock,
     "gate:on|gate:threshold=-44|gate:mode=Tight|deesser:threshold=-22|deharsh:on|deharsh:freq=2600|"
     "comp:style=VCA|comp:ratio=4|eq:hpf=135|eq:mud=-3.2|eq:presence=2.5|reverb:space=Plate|reverb:decay=0.32|"
     "reverb:mix=0.12|limiter:on|limiter:style=Transparent"},
    {"Punk Megaphone", C::Rock,
     "master=-1.5|comp:style=FET|comp:ratio=8|exciter:off|radio:on|radio:style=Megaphone|radio:crunch=0.78|"
     "radio:focus=1650|radio:mix=0.94|reverb:off|limiter:on|limiter:style=Loud"},
    {"Podcast Broadcast", C::Voice,
     "master=-1.8|gate:on|gate:threshold=-48|gate:range=-28|gate:mode=Breath|deesser:threshold=-23|"
     "comp:style=VCA|comp:threshold=-21|comp:ratio=3.4|comp:makeup=2.2|eq:curve=Broadcast|eq:hpf=75|eq:body=2.6|"
     "eq:mud=-2.5|eq:presence=2.2|eq:air=1.8|reverb:off|limiter:on|limiter:style=Broadcast|limiter:ceiling=-1"},
    {"Trailer Voiceover", C::Voice,
     "gate:on|comp:style=FET|comp:ratio=5|preamp:voicing=Neve 73|preamp:gain=5.5|preamp:warmth=0.68|eq:hpf=55|"
     "eq:body=4.5|eq:presence=2.8|eq:air=2.5|formant:on|formant:shift=-2|formant:throat=-0.42|"
     "formant:character=Deep|formant:mix=0.65|reverb:off|limiter:on|limiter:style=Broadcast"},
    {"ASMR Whisper", C::Voice,
     "deesser:mode=Silk|deharsh:on|deharsh:mode=Silk|comp:style=Opto|comp:threshold=-26|comp:ratio=2.4|"
     "preamp:off|exciter:mode=Silk|exciter:freq=9200|exciter:amount=0.42|exciter:shimmer=0.6|exciter:mix=0.4|"
     "doubler:on|doubler:width=0.55|doubler:detune=4|doubler:mix=0.16|reverb:space=Chamber|reverb:decay=0.25|"
     "reverb:mix=0.1"},
    {"Radio Host FM", C::Voice,
     "master=-2.2|gate:on|comp:style=VCA|comp:threshold=-24|comp:ratio=5.5|comp:makeup=3.2|"
     "preamp:voicing=Neve 73|preamp:warmth=0.52|eq:curve=Broadcast|eq:body=3.2|eq:mud=-3|eq:presence=3.2|"
     "eq:lpf=14000|reverb:off|limiter:on|limiter:style=Broadcast|limiter:threshold=-8"},
    {"Third & Fifth Choir", C::Choir,
     "harmonizer:on|harmonizer:voice1=+3|harmonizer:voice2=+7|harmonizer:detune=8|harmonizer:spread=0.88|"
     "harmonizer:mix=0.48|doubler:on|doubler:mode=Choir|doubler:mix=0.36|reverb:space=Hall|reverb:decay=0.68|"
     "reverb:mix=0.3"},
    {"Octave Power Stack", C::Choir,
     "comp:style=Modern|harmonizer:on|harmonizer:voice1=-12|harmonizer:voice2=+12|harmonizer:spread=0.9|"
     "harmonizer:mix=0.46|doubler:on|doubler:mode=Wide|doubler:mix=0.4|reverb:space=Plate|reverb:mix=0.24"},
    {"Angelic Shimmer", C::Choir,
     "exciter:mode=Sparkle|exciter:shimmer=0.85|exciter:mix=0.45|harmonizer:on|harmonizer:voice1=+12|"
     "harmonizer:voice2=+7|harmonizer:mix=0.36|chorus:on|chorus:mode=Tri-Chorus|chorus:mix=0.34|"
     "reverb:space=Shimmer|reverb:decay=0.86|reverb:shimmer=0.82|reverb:mix=0.44"},
    {"Wide Gospel Stack", C::Choir,
     "preamp:voicing=Tube 610|preamp:warmth=0.58|harmonizer:on|harmonizer:voice1=+4|harmonizer:voice2=+7|"
     "harmonizer:mix=0.42|doubler:on|doubler:mode=Choir|doubler:mix=0.4|chorus:on|chorus:mode=Ensemble|"
     "chorus:mix=0.32|reverb:space=Chamber|reverb:decay=0.62|reverb:mix=0.28"},
    {"Dream Pop Ether", C::Fx,
     "chorus:on|chorus:mode=Tri-Chorus|chorus:rate=0.35|chorus:depth=0.65|chorus:mix=0.42|delay:on|"
     "delay:routing=Ping-Pong|delay:time=440|delay:feedback=0.54|delay:duck=0.48|delay:mix=0.34|"
     "reverb:space=Shimmer|reverb:decay=0.88|reverb:shimmer=0.72|reverb:mix=0.48"},
    {"Vintage Telephone", C::Fx,
     "exciter:off|radio:on|radio:style=Telephone|radio:crunch=0.52|radio:focus=1400|radio:flutter=0.18|"
     "radio:mix=0.96|delay:on|delay:routing=Slapback|delay:time=92|delay:mix=0.16|reverb:mix=0.1"},
    {"Deep Demon Voice", C::Fx,
     "master=-3.2|preamp:voicing=Lo-Fi|preamp:gain=6|exciter:off|formant:on|formant:shift=-7.5|"
     "formant:throat=-0.82|formant:bright=-0.35|formant:character=Deep|formant:mix=0.92|harmonizer:on|"
     "harmonizer:voice1=-12|harmonizer:voice2=-5|harmonizer:mix=0.44|reverb:space=Chamber|reverb:decay=0.74|"
     "reverb:damping=0.75|reverb:mix=0.34"},
    {"Cyber Android", C::Fx,
     "master=1.8|pitch:on|pitch:retune=0|pitch:humanize=0|formant:on|formant:character=Robot|formant:throat=0.4|"
     "formant:mix=0.88|chorus:on|chorus:mode=Tri-Chorus|chorus:rate=2.4|chorus:depth=0.72|chorus:mix=0.45|"
     "delay:on|delay:routing=Ping-Pong|delay:time=180|delay:feedback=0.44|delay:mix=0.28"},
    {"Lo-Fi Cassette", C::Fx,
     "preamp:voicing=Tape|preamp:gain=7.5|preamp:warmth=0.82|exciter:off|radio:on|radio:style=Vinyl|"
     "radio:crunch=0.38|radio:focus=1900|radio:flutter=0.62|radio:mix=0.72|delay:on|delay:routing=Tape|"
     "delay:time=240|delay:tone=0.25|delay:mix=0.22|reverb:space=Chamber|reverb:damping=0.72|reverb:mix=0.2"},
}};

// ---- the compile-time check ----

struct Decimal {
  // False by default, so a plain "return {}" in read_decimal means the text was refused.
  bool ok = false;
  // Means something only when ok is true; a refused text leaves 0 here, which is also a valid
  // number.
  double value = 0.0;
};

// An optional sign, digits and at most one point: the only numbers recipes write.
constexpr Decimal read_decimal(std::string_view text) {
  // Kept apart from the digits because they are gathered as a positive number and negated at the
  // end.
  bool negative = false;
  // One sign is taken off here. A second one, as in "+-3", then meets the digit test in the loop
  // and refuses the text.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digits are gathered as one whole number while scale counts the decimal places as a power
  // of ten, so there is one division at the end instead of an inexact step per decimal. "-3.25"
  // gives digits 325 and scale 100, hence -3.25.
  double digits = 0.0;
  double scale = 1.0;
  bool point = false;
  bool any = false;
  for (const char c : text) {
    // Only the first point is accepted; another one falls through to the digit test and fails
    // there.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Turns away letters, spaces, exponents and units, so "4x" and "1e3" are not numbers here.
    if (c < '0' || c > '9') return {};
    // Records that at least one digit was seen, which the sign and the point alone do not show.
    any = true;
    digits = digits * 10.0 + (c - '0');
    if (point) scale *= 10.0;
  }
  // Refuses "", "+", "-" and ".", which get through the loop without a digit. "5." and ".5" are
  // both accepted.
  if (!any) return {};
  return {true, (negative ? -digits : digits) / scale};
}

// A plain loop, so that it can run in a constant expression. The match is exact, the result points
// into the caller's catalogue, and null means that no module has this id.
constexpr const ModuleDescriptor* find_module(std::span<const ModuleDescriptor> catalogue, std::string_view id) {
  for (const ModuleDescriptor& d : catalogue) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Inside [min, max] give or take the rounding of a float bound.
constexpr bool in_range(const ParameterSpec& spec, double value) {
  const double lo = spec.min;
  const double hi = spec.max;
  // The slack grows with the width of the range and is never below 1e-6. It is needed because
  // recipe values are read as double while the bounds are float: 0.88F is about 0.879999995, so a
  // recipe value of 0.88 would otherwise lie just above a maximum of 0.88F. The absolute value is
  // written out because std::abs for floating point is not constexpr before C++23.
  const double slack = 1e-6 * (1.0 + (hi - lo < 0 ? lo - hi : hi - lo));
  return value >= lo - slack && value <= hi + slack;
}

// Tells the three forms apart by where '=' and ':' stand: "master=..." first, as it has no colon,
// then a switch without '=', then "module:key=value". It accepts the forms that apply_change in
// factory_voices.cpp carries out, so a new form has to be added in both places.
constexpr bool change_fits(std::span<const ModuleDescriptor> catalogue, std::string_view change) {
  const std::size_t eq = change.find('=');
  // With no '=', eq is npos and substr takes the whole text, so a bare "master" also lands here
  // and is refused for having no value. The level is only tested for being a number, because the
  // master has no ParameterSpec in the catalogue to give a range.
  if (change.substr(0, eq) == "master") return eq != std::string_view::npos && read_decimal(change.substr(eq + 1)).ok;
  const std::size_t colon = change.find(':');
  // The colon must be there and must come before '='. In "gate=on:x" the '=' is at 4 and the colon
  // at 7; without this test the key length eq - colon - 1 below would wrap round to a huge
  // unsigned number.
  if (colon == std::string_view::npos || (eq != std::string_view::npos && eq < colon)) return false;
  const ModuleDescriptor* module = find_module(catalogue, change.substr(0, colon));
  if (module == nullptr) return false;
  // Without '=' the change can only be a switch, and only the exact words "on" and "off" pass. The
  // test matters because apply_change treats whatever is not "on" as off.
  if (eq == std::string_view::npos) {
    const std::string_view flag = change.substr(colon + 1);
    return flag == "on" || flag == "off";
  }
  // For "comp:ratio=4.5" the colon is at 4 and '=' at 10, so the key is the 5 characters from 5,
  // "ratio", and the value is "4.5".
  const std::string_view key = change.substr(colon + 1, eq - colon - 1);
  const std::string_view value = change.substr(eq + 1);
  for (const ParameterSpec& spec : module->params) {
    if (spec.key != key) continue;
    // A choice is compared with the option labels and not parsed, even if the label looks like a
    // number: "+3" fits harmonizer:voice1 but "3" does not.
    if (spec.scale == ScaleKind::Choice) {
      for (const std::string_view option : spec.options) {
        if (option == value) return true;
      }
      return false;
    }
    // An empty value, as in "eq:hpf=", also ends here, since read_decimal needs a digit.
    const Decimal number = read_decimal(value);
    return number.ok && in_range(spec, number.value);
  }
  // Reached when no control of the module has this key.
  return false;
}

// Stops at the first change that does not fit. An empty string fits, which "Studio Lead" relies on
// to be the unchanged default rack.
constexpr bool recipe_fits(std::span<const ModuleDescriptor> catalogue, std::string_view changes) {
  while (!changes.empty()) {
    const std::size_t bar = changes.find('|');
    if (!change_fits(catalogue, changes.substr(0, bar))) return false;
    // The last change has no bar after it, so the rest is set to empty to end the loop; bar + 1
    // would wrap to 0 for npos and start the same text again. A bar at the very end is accepted,
    // but a doubled one leaves an empty change, which change_fits refuses for want of a colon.
    changes = bar == std::string_view::npos ? std::string_view() : changes.substr(bar + 1);
  }
  return true;
}

// Every recipe fits, and the names are distinct and not empty (hosts list them by name).
constexpr bool factory_recipes_fit(std::span<const ModuleDescriptor> catalogue) {
  for (std::size_t i = 0; i < kVoices.size(); ++i) {
    if (kVoices[i].name.empty() || !recipe_fits(catalogue, kVoices[i].changes)) return false;
    // Comparing with the earlier voices alone is enough, because each pair of names is met once,
    // when the later of the two is at i.
    for (std::size_t j = 0; j < i; ++j) {
      if (kVoices[j].name == kVoices[i].name) return false;
    }
  }
  return true;
}

}  // namespace tessarynth_engine::recipes
