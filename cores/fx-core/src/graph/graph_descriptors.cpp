// Static descriptor tables of the graph's node kinds.
#include "fx-core/graph/graph_descriptors.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core {
namespace {

// Echo row 0 ("Delay") is patched per node from its capacity.
// Tag 1, LevelBalance.
constexpr ParameterDescriptor kLevelBalance[] = {
    {"Level", "linear", 0.0, 4.0, 1.0, 10.0, 0, false},
    {"Stereo balance", "linear", -1.0, 1.0, 0.0, 10.0, 1, false},
};
// Tag 2, Level.
constexpr ParameterDescriptor kLevel[] = {
    {"Level", "linear", 0.0, 4.0, 1.0, 10.0, 0, false},
};
// Tag 3, Filter.
constexpr ParameterDescriptor kFilter[] = {
    {"Frequency", "Hz", 20.0, 172800.0, 1000.0, 5.0, 2, false},
    {"Gain", "dB", -24.0, 24.0, 0.0, 5.0, 3, false},
    {"Q", "Q", 0.1, 24.0, 0.707, 5.0, 4, false},
};
// Tag 4, Echo.
constexpr ParameterDescriptor kEcho[] = {
    {"Delay", "ms", 0.0, 0.0, 350.0, 0.0, 5, false},
    {"Feedback", "linear", 0.0, 0.98, 0.35, 15.0, 6, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.25, 15.0, 7, false},
    {"Feedback lowpass", "Hz", 200.0, 172800.0, 4500.0, 5.0, 8, false},
    {"Delay time constant", "ms", 0.0, 5000.0, 80.0, 0.0, 9, false},
    {"Ping pong", "boolean", 0.0, 1.0, 0.0, 0.0, 10, true},
    {"L/R offset", "ms", -100.0, 100.0, 0.0, 0.0, 61, false},
    {"Wet low cut", "Hz", 0.0, 2400.0, 0.0, 0.0, 34, false},
    {"Wet high cut", "Hz", 0.0, 20000.0, 0.0, 0.0, 35, false},
    {"Wet stereo width", "linear", 0.0, 2.0, 1.0, 0.0, 14, false},
};
// Tag 5, PlateReverb.
constexpr ParameterDescriptor kPlateReverb[] = {
    {"Feedback decay", "linear", 0.0, 0.999, 0.8, 10.0, 11, false},
    {"Damping", "linear", 0.0, 0.999, 0.4, 10.0, 12, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.3, 10.0, 7, false},
    {"Predelay", "ms", 0.0, 200.0, 20.0, 10.0, 13, false},
    {"Input diffusion", "linear", 0.0, 1.0, 1.0, 0.0, 42, false},
    {"Tank diffusion", "linear", 0.0, 1.0, 1.0, 0.0, 62, false},
    {"Wet low cut", "Hz", 0.0, 2400.0, 0.0, 0.0, 34, false},
    {"Wet high cut", "Hz", 0.0, 20000.0, 0.0, 0.0, 35, false},
    {"Wet stereo width", "linear", 0.0, 2.0, 1.0, 0.0, 14, false},
};
// Tag 6, StereoImager.
constexpr ParameterDescriptor kStereoImager[] = {
    {"Stereo width", "linear", 0.0, 2.0, 1.0, 10.0, 14, false},
    {"Bass mono cutoff", "Hz", 0.0, 600.0, 0.0, 14.0, 210, false},
    {"Bass mono slope", "", 0.0, 1.0, 0.0, 0.0, 211, true},
    {"Mid trim", "dB", -24.0, 12.0, 0.0, 12.0, 212, false},
    {"Side shelf frequency", "Hz", 500.0, 12000.0, 3500.0, 14.0, 213, false},
    {"Side shelf gain", "dB", -12.0, 12.0, 0.0, 12.0, 214, false},
    {"Image monitor", "", 0.0, 2.0, 0.0, 0.0, 215, true},
    {"Output trim", "dB", -24.0, 12.0, 0.0, 12.0, 3, false},
};
// Tag 7, StereoBus.
constexpr ParameterDescriptor kStereoBus[] = {
    {"Compressor", "boolean", 0.0, 1.0, 0.0, 0.0, 15, true},
    {"Threshold", "dBFS", -120.0, 0.0, -20.0, 0.0, 16, false},
    {"Ratio", "ratio", 1.0, 100.0, 4.0, 0.0, 17, false},
    {"Attack", "ms", 0.01, 1000.0, 10.0, 0.0, 18, false},
    {"Compressor release", "ms", 1.0, 5000.0, 120.0, 0.0, 19, false},
    {"Knee", "dB", 0.0, 48.0, 6.0, 0.0, 20, false},
    {"Makeup", "dB", -24.0, 48.0, 0.0, 0.0, 21, false},
    {"Sample ceiling", "linear", 0.01, 1.0, 0.95, 0.0, 22, false},
    {"Peak-guard release", "ms", 1.0, 5000.0, 60.0, 0.0, 23, false},
};
// Tag 8, Compressor.
constexpr ParameterDescriptor kCompressor[] = {
    {"Threshold", "dBFS", -120.0, 0.0, -20.0, 0.0, 16, false},
    {"Ratio", "ratio", 1.0, 100.0, 4.0, 0.0, 17, false},
    {"Attack", "ms", 0.01, 1000.0, 10.0, 0.0, 18, false},
    {"Compressor release", "ms", 1.0, 5000.0, 120.0, 0.0, 19, false},
    {"Knee", "dB", 0.0, 48.0, 6.0, 0.0, 20, false},
    {"Makeup", "dB", -24.0, 48.0, 0.0, 0.0, 21, false},
    {"Parallel dry/wet", "linear", 0.0, 1.0, 1.0, 10.0, 7, false},
    {"Sidechain low cut", "Hz", 0.0, 3000.0, 0.0, 0.0, 34, false},
    {"Sidechain high cut", "Hz", 0.0, 20000.0, 0.0, 0.0, 35, false},
    {"RMS average", "ms", 1.0, 80.0, 12.0, 0.0, 46, false},
    {"Peak/RMS blend", "linear", 0.0, 1.0, 0.0, 0.0, 63, false},
    {"Reduction limit (0 = off)", "dB", 0.0, 72.0, 0.0, 0.0, 45, false},
    {"Gain hold", "ms", 0.0, 500.0, 0.0, 0.0, 64, false},
    {"Program release", "linear", 0.0, 1.0, 0.0, 0.0, 65, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 0.0, 47, false},
    {"Listen to sidechain", "boolean", 0.0, 1.0, 0.0, 0.0, 48, true},
};
// Tag 9, Shaper.
constexpr ParameterDescriptor kShaper[] = {
    {"Drive", "dB", -24.0, 60.0, 0.0, 0.0, 24, false},
    {"Output gain", "linear", 0.0, 4.0, 1.0, 0.0, 0, false},
};
// Tag 10, Chorus.
constexpr ParameterDescriptor kChorus[] = {
    {"Voices", "voices", 1.0, 4.0, 3.0, 0.0, 28, true},
    {"LFO rate", "Hz", 0.01, 16.0, 0.8, 0.0, 25, false},
    {"Depth", "linear", 0.0, 1.0, 0.5, 0.0, 26, false},
    {"Voice phase spread", "linear", 0.0, 1.0, 0.7, 0.0, 27, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.35, 0.0, 7, false},
    {"Base delay", "ms", 1.0, 30.0, 14.0, 0.0, 29, false},
    {"Maximum excursion", "ms", 0.0, 12.0, 6.0, 0.0, 30, false},
};
// Tag 11, Phaser.
constexpr ParameterDescriptor kPhaser[] = {
    {"LFO rate", "Hz", 0.01, 16.0, 0.3, 0.0, 25, false},
    {"Depth", "linear", 0.0, 1.0, 0.8, 0.0, 26, false},
    {"Feedback", "linear", -0.95, 0.95, 0.5, 0.0, 6, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.6, 0.0, 7, false},
};
// Tag 12, StereoDelay.
constexpr ParameterDescriptor kStereoDelay[] = {
    {"Left delay", "ms", 1.0, 2000.0, 340.0, 0.0, 31, false},
    {"Right delay", "ms", 1.0, 2000.0, 435.0, 0.0, 32, false},
    {"Feedback", "linear", 0.0, 0.97, 0.38, 15.0, 6, false},
    {"Feedback crossfeed", "linear", 0.0, 1.0, 0.35, 15.0, 33, false},
    {"Feedback low cut", "Hz", 0.0, 3000.0, 95.0, 15.0, 34, false},
    {"Feedback high cut", "Hz", 200.0, 172800.0, 6500.0, 15.0, 35, false},
    {"Modulation rate", "Hz", 0.02, 8.0, 0.4, 25.0, 25, false},
    {"Modulation depth", "ms", 0.0, 6.0, 0.22, 25.0, 36, false},
    {"Right modulation phase", "°", 0.0, 180.0, 90.0, 25.0, 37, false},
    {"Ducking depth", "dB", 0.0, 30.0, 0.0, 15.0, 38, false},
    {"Ducking recovery", "ms", 20.0, 2000.0, 250.0, 15.0, 39, false},
    {"Wet stereo width", "linear", 0.0, 2.0, 1.0, 15.0, 14, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.25, 15.0, 7, false},
    {"Left time in beats (0 = ms)", "beats", 0.0, 4.0, 0.0, 0.0, 58, false},
    {"Right time in beats (0 = ms)", "beats", 0.0, 4.0, 0.0, 0.0, 59, false},
};
// Tag 13, Room.
constexpr ParameterDescriptor kRoom[] = {
    {"Dry/wet", "linear", 0.0, 1.0, 0.25, 15.0, 7, false},
    {"Predelay", "ms", 0.0, 250.0, 16.0, 45.0, 13, false},
    {"Decay time (RT60)", "s", 0.15, 20.0, 2.1, 45.0, 40, false},
    {"Room size", "ratio", 0.5, 2.0, 1.0, 90.0, 41, false},
    {"Diffusion", "linear", 0.0, 1.0, 0.78, 30.0, 42, false},
    {"Early/late balance", "linear", 0.0, 1.0, 0.76, 25.0, 43, false},
    {"High-band decay ratio", "ratio", 0.1, 1.0, 0.48, 45.0, 44, false},
    {"Decay crossover", "Hz", 200.0, 172800.0, 3900.0, 45.0, 8, false},
    {"Wet low cut", "Hz", 0.0, 3000.0, 80.0, 25.0, 34, false},
    {"Wet high cut", "Hz", 200.0, 172800.0, 10500.0, 25.0, 35, false},
    {"Wet stereo width", "linear", 0.0, 2.0, 1.0, 15.0, 14, false},
    {"Modulation rate", "Hz", 0.02, 4.0, 0.62, 25.0, 25, false},
    {"Modulation depth", "ms", 0.0, 2.0, 0.15, 30.0, 36, false},
};
// Tag 14, DeEsser.
constexpr ParameterDescriptor kDeEsser[] = {
    {"Sibilance frequency", "Hz", 650.0, 172800.0, 7000.0, 18.0, 2, false},
    {"Sibilance Q", "Q", 0.25, 10.0, 1.8, 18.0, 4, false},
    {"Threshold", "dBFS", -90.0, 0.0, -25.0, 12.0, 16, false},
    {"Ratio", "ratio", 1.0, 40.0, 5.0, 12.0, 17, false},
    {"Maximum reduction", "dB", 0.0, 36.0, 10.0, 12.0, 45, false},
    {"Attack", "ms", 0.1, 100.0, 1.5, 12.0, 18, false},
    {"Release", "ms", 5.0, 1000.0, 60.0, 15.0, 19, false},
    {"Knee", "dB", 0.0, 24.0, 6.0, 12.0, 20, false},
    {"RMS detector time", "ms", 0.3, 40.0, 3.0, 12.0, 46, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 12.0, 47, false},
    {"Split-band blend", "linear", 0.0, 1.0, 1.0, 12.0, 49, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 12.0, 7, false},
    {"Listen to sidechain", "boolean", 0.0, 1.0, 0.0, 5.0, 48, true},
};
// Tag 15, TransientShaper.
constexpr ParameterDescriptor kTransientShaper[] = {
    {"Attack gain", "dB", -18.0, 18.0, 4.0, 15.0, 50, false},
    {"Sustain gain", "dB", -18.0, 18.0, 0.0, 15.0, 51, false},
    {"Fast detector time", "ms", 0.15, 15.0, 1.8, 15.0, 18, false},
    {"Slow detector time", "ms", 20.0, 350.0, 45.0, 15.0, 19, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 15.0, 47, false},
    {"Detector low cut", "Hz", 0.0, 3000.0, 0.0, 15.0, 34, false},
    {"Output gain", "dB", -24.0, 12.0, 0.0, 15.0, 3, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 15.0, 7, false},
};
// Tag 16, StereoMotion.
constexpr ParameterDescriptor kStereoMotion[] = {
    {"Modulation rate", "Hz", 0.02, 30.0, 3.8, 20.0, 25, false},
    {"Depth", "linear", 0.0, 1.0, 0.55, 20.0, 26, false},
    {"Waveform shape", "linear", 0.0, 1.0, 0.0, 20.0, 52, false},
    {"Waveform symmetry", "ratio", 0.1, 0.9, 0.5, 20.0, 53, false},
    {"Right modulation phase", "°", 0.0, 180.0, 0.0, 20.0, 37, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 15.0, 7, false},
    {"Cycle in beats (0 = Hz)", "beats", 0.0, 8.0, 0.0, 0.0, 60, false},
};
// Tag 17, StereoMotionBalance.
constexpr ParameterDescriptor kStereoMotionBalance[] = {
    {"Modulation rate", "Hz", 0.02, 30.0, 0.8, 20.0, 25, false},
    {"Depth", "linear", 0.0, 1.0, 0.55, 20.0, 26, false},
    {"Waveform shape", "linear", 0.0, 1.0, 0.0, 20.0, 52, false},
    {"Waveform symmetry", "ratio", 0.1, 0.9, 0.5, 20.0, 53, false},
    {"Stereo balance", "linear", -1.0, 1.0, 0.0, 10.0, 1, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 15.0, 7, false},
    {"Cycle in beats (0 = Hz)", "beats", 0.0, 8.0, 0.0, 0.0, 60, false},
};
// Tag 18, Flanger.
constexpr ParameterDescriptor kFlanger[] = {
    {"Modulation rate", "Hz", 0.02, 8.0, 0.24, 25.0, 25, false},
    {"Base delay", "ms", 0.4, 12.0, 3.8, 50.0, 29, false},
    {"Modulation depth", "ms", 0.0, 8.0, 2.9, 50.0, 36, false},
    {"Feedback", "linear", -0.95, 0.95, 0.5, 25.0, 6, false},
    {"Feedback lowpass", "Hz", 200.0, 172800.0, 7000.0, 25.0, 8, false},
    {"Right modulation phase", "°", 0.0, 180.0, 90.0, 25.0, 37, false},
    {"Invert wet signal", "boolean", 0.0, 1.0, 0.0, 15.0, 54, true},
    {"Dry/wet", "linear", 0.0, 1.0, 0.5, 15.0, 7, false},
};
// Tag 19, Saturation.
constexpr ParameterDescriptor kSaturation[] = {
    {"Drive", "dB", -12.0, 36.0, 7.0, 12.0, 24, false},
    {"Bias", "linear", -0.65, 0.65, 0.0, 15.0, 55, false},
    {"Saturation curve", "linear", 0.0, 1.0, 0.25, 15.0, 56, false},
    {"Wet low cut", "Hz", 0.0, 3000.0, 15.0, 20.0, 34, false},
    {"Wet high cut", "Hz", 1000.0, 172800.0, 18000.0, 20.0, 35, false},
    {"Drive compensation", "linear", 0.0, 1.0, 0.45, 12.0, 57, false},
    {"Output gain", "dB", -30.0, 18.0, 0.0, 12.0, 3, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 15.0, 7, false},
};
// Tag 20, StereoChorus.
constexpr ParameterDescriptor kStereoChorus[] = {
    {"Voices", "voices", 1.0, 4.0, 3.0, 0.0, 28, true},
    {"Modulation rate", "Hz", 0.02, 12.0, 0.65, 0.0, 25, false},
    {"Modulation excursion", "ms", 0.0, 12.0, 3.2, 0.0, 36, false},
    {"Base delay", "ms", 2.0, 48.0, 9.0, 0.0, 29, false},
    {"Tap spread", "ms", 0.0, 18.0, 7.0, 0.0, 66, false},
    {"Voice phase spread", "linear", 0.0, 1.0, 0.9, 0.0, 27, false},
    {"Right modulation phase", "°", 0.0, 180.0, 110.0, 0.0, 37, false},
    {"Sine/triangle blend", "linear", 0.0, 1.0, 0.0, 0.0, 52, false},
    {"Modulation drift", "linear", 0.0, 1.0, 0.18, 0.0, 67, false},
    {"Wet low cut", "Hz", 0.0, 2400.0, 120.0, 0.0, 34, false},
    {"Wet high cut", "Hz", 0.0, 20000.0, 9600.0, 0.0, 35, false},
    {"Wet stereo width", "linear", 0.0, 2.0, 1.0, 0.0, 14, false},
    {"Wet gain", "dB", -18.0, 12.0, 0.0, 0.0, 3, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.36, 0.0, 7, false},
    {"Cycle in beats (0 = Hz)", "beats", 0.0, 16.0, 0.0, 0.0, 60, false},
};
// Tag 21, Limiter.
constexpr ParameterDescriptor kLimiter[] = {
    {"Input trim", "dB", -24.0, 24.0, 0.0, 0.0, 68, false},
    {"True-peak ceiling", "dBTP", -24.0, 0.0, -1.0, 0.0, 69, false},
    {"Limiter release", "ms", 5.0, 500.0, 75.0, 15.0, 19, false},
    {"Gain hold", "ms", 0.0, 200.0, 0.0, 0.0, 64, false},
    {"Program release", "linear", 0.0, 1.0, 0.35, 15.0, 65, false},
    {"Gain contour", "linear", 0.0, 1.0, 0.65, 15.0, 71, false},
    {"Transient link", "linear", 0.0, 1.0, 1.0, 15.0, 47, false},
    {"Release link", "linear", 0.0, 1.0, 1.0, 15.0, 70, false},
};
// Tag 22, DynamicEq.
constexpr ParameterDescriptor kDynamicEq[] = {
    {"Frequency", "Hz", 20.0, 20000.0, 2800.0, 12.0, 2, false},
    {"Q", "Q", 0.35, 24.0, 2.0, 12.0, 4, false},
    {"Static gain", "dB", -18.0, 18.0, 0.0, 12.0, 3, false},
    {"Dynamic range", "dB", -18.0, 18.0, -6.0, 12.0, 45, false},
    {"Threshold", "dBFS", -84.0, 0.0, -24.0, 12.0, 16, false},
    {"Ratio", "ratio", 1.0, 20.0, 2.5, 12.0, 17, false},
    {"Knee", "dB", 0.0, 24.0, 6.0, 12.0, 20, false},
    {"Attack time", "ms", 0.1, 200.0, 8.0, 12.0, 18, false},
    {"Release time", "ms", 5.0, 2000.0, 110.0, 12.0, 19, false},
    {"Peak/RMS blend", "linear", 0.0, 1.0, 1.0, 12.0, 63, false},
    {"RMS detector time", "ms", 0.5, 100.0, 12.0, 12.0, 46, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 12.0, 47, false},
    {"Listen to sidechain", "boolean", 0.0, 1.0, 0.0, 5.0, 48, true},
};
// Tag 23, Multiband.
constexpr ParameterDescriptor kMultiband[] = {
    {"Low crossover", "Hz", 30.0, 18000.0, 180.0, 24.0, 72, false},
    {"High crossover", "Hz", 80.0, 20000.0, 2800.0, 24.0, 73, false},
    {"Parallel mix", "linear", 0.0, 1.0, 1.0, 12.0, 7, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 12.0, 47, false},
    {"Solo band", "band", 0.0, 3.0, 0.0, 0.0, 74, true},
    {"Low threshold", "dBFS", -80.0, 0.0, -24.0, 12.0, 75, false},
    {"Low ratio", "ratio", 1.0, 20.0, 2.5, 12.0, 76, false},
    {"Low attack", "ms", 0.1, 250.0, 24.0, 12.0, 77, false},
    {"Low release", "ms", 5.0, 2500.0, 160.0, 12.0, 78, false},
    {"Low knee", "dB", 0.0, 24.0, 6.0, 12.0, 79, false},
    {"Low reduction cap", "dB", 0.0, 36.0, 12.0, 12.0, 80, false},
    {"Low makeup", "dB", -18.0, 18.0, 0.0, 12.0, 81, false},
    {"Low RMS blend", "linear", 0.0, 1.0, 0.8, 12.0, 82, false},
    {"Low RMS time", "ms", 0.5, 100.0, 18.0, 12.0, 83, false},
    {"Mid threshold", "dBFS", -80.0, 0.0, -22.0, 12.0, 84, false},
    {"Mid ratio", "ratio", 1.0, 20.0, 2.0, 12.0, 85, false},
    {"Mid attack", "ms", 0.1, 250.0, 12.0, 12.0, 86, false},
    {"Mid release", "ms", 5.0, 2500.0, 110.0, 12.0, 87, false},
    {"Mid knee", "dB", 0.0, 24.0, 6.0, 12.0, 88, false},
    {"Mid reduction cap", "dB", 0.0, 36.0, 12.0, 12.0, 89, false},
    {"Mid makeup", "dB", -18.0, 18.0, 0.0, 12.0, 90, false},
    {"Mid RMS blend", "linear", 0.0, 1.0, 0.8, 12.0, 91, false},
    {"Mid RMS time", "ms", 0.5, 100.0, 12.0, 12.0, 92, false},
    {"High threshold", "dBFS", -80.0, 0.0, -26.0, 12.0, 93, false},
    {"High ratio", "ratio", 1.0, 20.0, 2.5, 12.0, 94, false},
    {"High attack", "ms", 0.1, 250.0, 4.0, 12.0, 95, false},
    {"High release", "ms", 5.0, 2500.0, 75.0, 12.0, 96, false},
    {"High knee", "dB", 0.0, 24.0, 6.0, 12.0, 97, false},
    {"High reduction cap", "dB", 0.0, 36.0, 12.0, 12.0, 98, false},
    {"High makeup", "dB", -18.0, 18.0, 0.0, 12.0, 99, false},
    {"High RMS blend", "linear", 0.0, 1.0, 0.65, 12.0, 100, false},
    {"High RMS time", "ms", 0.5, 100.0, 6.0, 12.0, 101, false},
};
// Tag 24, Expander.
constexpr ParameterDescriptor kExpander[] = {
    {"Threshold", "dBFS", -96.0, 0.0, -40.0, 12.0, 16, false},
    {"Expansion ratio", "ratio", 1.0, 20.0, 3.0, 12.0, 17, false},
    {"Knee", "dB", 0.0, 24.0, 6.0, 12.0, 20, false},
    {"Max attenuation", "dB", 0.0, 96.0, 30.0, 12.0, 45, false},
    {"Hysteresis", "dB", 0.0, 24.0, 4.0, 12.0, 102, false},
    {"Attack time", "ms", 0.0, 120.0, 0.8, 12.0, 18, false},
    {"Hold", "ms", 0.0, 1000.0, 25.0, 0.0, 64, false},
    {"Release time", "ms", 5.0, 2000.0, 90.0, 12.0, 19, false},
    {"Peak decay", "ms", 0.5, 180.0, 12.0, 12.0, 23, false},
    {"Peak/RMS blend", "linear", 0.0, 1.0, 0.25, 12.0, 63, false},
    {"RMS detector time", "ms", 0.5, 150.0, 10.0, 12.0, 46, false},
    {"Sidechain low cut", "Hz", 0.0, 18000.0, 80.0, 0.0, 34, false},
    {"Sidechain high cut", "Hz", 0.0, 20000.0, 0.0, 0.0, 35, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 12.0, 47, false},
    {"Listen to sidechain", "boolean", 0.0, 1.0, 0.0, 0.0, 48, true},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 12.0, 7, false},
};
// Tag 25, RotarySpeaker.
constexpr ParameterDescriptor kRotarySpeaker[] = {
    {"Rotor speed", "mode", 0.0, 2.0, 0.0, 0.0, 103, true},
    {"Drum / horn balance", "linear", -1.0, 1.0, 0.0, 16.0, 104, false},
    {"Doppler", "linear", 0.0, 1.0, 1.0, 25.0, 105, false},
    {"Dry/wet", "linear", 0.0, 1.0, 1.0, 18.0, 7, false},
    {"Horn slow speed", "Hz", 0.1, 2.5, 0.88, 0.0, 106, false},
    {"Horn fast speed", "Hz", 2.5, 12.0, 6.65, 0.0, 107, false},
    {"Horn acceleration", "ms", 30.0, 6000.0, 270.0, 0.0, 108, false},
    {"Horn deceleration", "ms", 30.0, 6000.0, 480.0, 0.0, 109, false},
    {"Drum slow speed", "Hz", 0.1, 2.5, 0.68, 0.0, 110, false},
    {"Drum fast speed", "Hz", 2.5, 12.0, 5.95, 0.0, 111, false},
    {"Drum acceleration", "ms", 30.0, 8000.0, 1250.0, 0.0, 112, false},
    {"Drum deceleration", "ms", 30.0, 8000.0, 1900.0, 0.0, 113, false},
    {"Cabinet crossover", "Hz", 250.0, 2400.0, 800.0, 18.0, 72, false},
    {"Mic distance", "m", 0.28, 2.4, 0.62, 38.0, 114, false},
    {"Mic angle", "degrees", 0.0, 180.0, 100.0, 24.0, 115, false},
    {"Directivity", "linear", 0.0, 1.0, 0.82, 20.0, 116, false},
    {"Cabinet high cut", "Hz", 1600.0, 20000.0, 14000.0, 18.0, 35, false},
    {"Wet trim", "dB", -18.0, 12.0, 0.0, 16.0, 3, false},
};
// Tag 26, StereoPhaser.
constexpr ParameterDescriptor kStereoPhaser[] = {
    {"Modulation rate", "Hz", 0.05, 12.0, 0.45, 24.0, 25, false},
    {"Sweep depth", "linear", 0.0, 1.0, 0.65, 24.0, 26, false},
    {"Regeneration", "linear", -0.88, 0.88, 0.35, 16.0, 6, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.5, 16.0, 7, false},
    {"Stages", "count", 0.0, 3.0, 1.0, 0.0, 117, true},
    {"Sweep center", "Hz", 80.0, 6000.0, 870.0, 22.0, 2, false},
    {"Sine–triangle", "linear", 0.0, 1.0, 0.18, 22.0, 52, false},
    {"Cycle in beats", "beats", 0.0, 16.0, 0.0, 0.0, 60, false},
    {"Stage spread", "octaves", 0.0, 3.0, 0.45, 24.0, 118, false},
    {"Stereo phase", "degrees", 0.0, 180.0, 78.0, 24.0, 37, false},
    {"Stereo offset", "semitones", -12.0, 12.0, 0.0, 24.0, 119, false},
    {"Feedback damping", "Hz", 180.0, 18000.0, 6400.0, 20.0, 8, false},
    {"Bass protection", "Hz", 0.0, 800.0, 0.0, 18.0, 34, false},
    {"Wet trim", "dB", -12.0, 12.0, 0.0, 18.0, 3, false},
    {"Envelope blend", "linear", -1.0, 1.0, 0.0, 24.0, 120, false},
    {"Envelope release", "ms", 25.0, 900.0, 165.0, 24.0, 19, false},
};
// Tag 27, AcousticRoom.
constexpr ParameterDescriptor kAcousticRoom[] = {
    {"Dry/wet", "linear", 0.0, 1.0, 0.25, 18.0, 7, false},
    {"Mid decay (RT60)", "s", 0.15, 16.0, 1.5, 38.0, 40, false},
    {"Predelay", "ms", 0.0, 250.0, 18.0, 0.0, 13, false},
    {"Room size", "linear", 0.5, 2.0, 0.92, 0.0, 41, false},
    {"Reflection width", "linear", 0.0, 2.0, 0.72, 22.0, 121, false},
    {"Early/late balance", "linear", 0.0, 1.0, 0.68, 22.0, 43, false},
    {"Diffusion", "linear", 0.0, 1.0, 0.75, 24.0, 42, false},
    {"Tail width", "linear", 0.0, 2.0, 1.18, 22.0, 14, false},
    {"Modulation rate", "Hz", 0.02, 4.0, 0.46, 24.0, 25, false},
    {"Modulation depth", "ms", 0.0, 2.0, 0.2, 24.0, 36, false},
    {"Bass decay ratio", "linear", 0.2, 2.0, 0.82, 38.0, 122, false},
    {"Bass crossover", "Hz", 60.0, 700.0, 225.0, 32.0, 72, false},
    {"Treble decay ratio", "linear", 0.2, 2.0, 0.55, 38.0, 44, false},
    {"Treble crossover", "Hz", 1100.0, 14000.0, 4100.0, 32.0, 73, false},
    {"Wet low cut", "Hz", 0.0, 1800.0, 95.0, 22.0, 34, false},
    {"Wet high cut", "Hz", 900.0, 20000.0, 9800.0, 22.0, 35, false},
    {"Ducking depth", "dB", 0.0, 24.0, 4.0, 22.0, 38, false},
    {"Ducking recovery", "ms", 30.0, 1800.0, 230.0, 24.0, 39, false},
};
// Tag 28, PatternDelay.
constexpr ParameterDescriptor kPatternDelay[] = {
    {"Dry/wet", "linear", 0.0, 1.0, 0.3, 18.0, 7, false},
    {"Base time", "ms", 20.0, 1500.0, 360.0, 0.0, 29, false},
    {"Timing division", "count", 0.0, 7.0, 0.0, 0.0, 123, true},
    {"Feedback", "linear", 0.0, 0.94, 0.28, 22.0, 6, false},
    {"Feedback tap", "count", 0.0, 7.0, 2.0, 0.0, 124, true},
    {"Crossfeed", "linear", 0.0, 1.0, 0.25, 22.0, 33, false},
    {"Feedback low cut", "Hz", 0.0, 1500.0, 90.0, 0.0, 125, false},
    {"Feedback high cut", "Hz", 0.0, 20000.0, 6600.0, 0.0, 8, false},
    {"Wet low cut", "Hz", 0.0, 1800.0, 70.0, 0.0, 34, false},
    {"Wet high cut", "Hz", 0.0, 20000.0, 0.0, 0.0, 35, false},
    {"Ducking depth", "dB", 0.0, 24.0, 3.0, 22.0, 38, false},
    {"Ducking recovery", "ms", 30.0, 1800.0, 190.0, 24.0, 39, false},
    {"Stereo width", "linear", 0.0, 2.0, 1.0, 0.0, 14, false},
    {"Wet trim", "dB", -18.0, 6.0, -1.5, 18.0, 3, false},
    {"A time factor", "×", 0.125, 4.0, 0.5, 0.0, 126, false},
    {"A level", "linear", 0.0, 1.0, 0.84, 18.0, 127, false},
    {"A pan", "linear", -1.0, 1.0, -0.6, 18.0, 128, false},
    {"B time factor", "×", 0.125, 4.0, 0.75, 0.0, 129, false},
    {"B level", "linear", 0.0, 1.0, 0.39, 18.0, 130, false},
    {"B pan", "linear", -1.0, 1.0, 0.65, 18.0, 131, false},
    {"C time factor", "×", 0.125, 4.0, 1.0, 0.0, 132, false},
    {"C level", "linear", 0.0, 1.0, 0.53, 18.0, 133, false},
    {"C pan", "linear", -1.0, 1.0, 0.0, 18.0, 134, false},
    {"D time factor", "×", 0.125, 4.0, 1.5, 0.0, 135, false},
    {"D level", "linear", 0.0, 1.0, 0.26, 18.0, 136, false},
    {"D pan", "linear", -1.0, 1.0, 0.8, 18.0, 137, false},
    {"E time factor", "×", 0.125, 4.0, 2.0, 0.0, 138, false},
    {"E level", "linear", 0.0, 1.0, 0.0, 18.0, 139, false},
    {"E pan", "linear", -1.0, 1.0, -0.7, 18.0, 140, false},
    {"F time factor", "×", 0.125, 4.0, 2.5, 0.0, 141, false},
    {"F level", "linear", 0.0, 1.0, 0.0, 18.0, 142, false},
    {"F pan", "linear", -1.0, 1.0, 0.65, 18.0, 143, false},
    {"G time factor", "×", 0.125, 4.0, 3.0, 0.0, 144, false},
    {"G level", "linear", 0.0, 1.0, 0.0, 18.0, 145, false},
    {"G pan", "linear", -1.0, 1.0, -0.45, 18.0, 146, false},
    {"H time factor", "×", 0.125, 4.0, 4.0, 0.0, 147, false},
    {"H level", "linear", 0.0, 1.0, 0.0, 18.0, 148, false},
    {"H pan", "linear", -1.0, 1.0, 0.35, 18.0, 149, false},
};
// Tag 29, HarmonicDrive.
constexpr ParameterDescriptor kHarmonicDrive[] = {
    {"Low crossover", "Hz", 30.0, 18000.0, 180.0, 24.0, 72, false},
    {"High crossover", "Hz", 80.0, 20000.0, 2800.0, 24.0, 73, false},
    {"Parallel mix", "linear", 0.0, 1.0, 1.0, 12.0, 7, false},
    {"Output gain", "dB", -18.0, 18.0, 0.0, 12.0, 3, false},
    {"Drive compensation", "linear", 0.0, 1.0, 0.55, 18.0, 57, false},
    {"Drive monitor", "choice", 0.0, 4.0, 0.0, 0.0, 150, true},
    {"Low drive", "dB", 0.0, 36.0, 3.0, 14.0, 151, false},
    {"Low drive curve", "choice", 0.0, 2.0, 0.0, 0.0, 152, true},
    {"Low drive mix", "linear", 0.0, 1.0, 0.22, 12.0, 153, false},
    {"Low band level", "dB", -18.0, 18.0, 0.0, 12.0, 154, false},
    {"Low transient protection", "linear", 0.0, 1.0, 0.3, 16.0, 155, false},
    {"Mid drive", "dB", 0.0, 36.0, 8.0, 14.0, 156, false},
    {"Mid drive curve", "choice", 0.0, 2.0, 1.0, 0.0, 157, true},
    {"Mid drive mix", "linear", 0.0, 1.0, 0.45, 12.0, 158, false},
    {"Mid band level", "dB", -18.0, 18.0, 0.0, 12.0, 159, false},
    {"Mid transient protection", "linear", 0.0, 1.0, 0.4, 16.0, 160, false},
    {"High drive", "dB", 0.0, 36.0, 4.0, 14.0, 161, false},
    {"High drive curve", "choice", 0.0, 2.0, 2.0, 0.0, 162, true},
    {"High drive mix", "linear", 0.0, 1.0, 0.2, 12.0, 163, false},
    {"High band level", "dB", -18.0, 18.0, 0.0, 12.0, 164, false},
    {"High transient protection", "linear", 0.0, 1.0, 0.2, 16.0, 165, false},
};
// Tag 30, Resonance.
constexpr ParameterDescriptor kResonance[] = {
    {"Detection low", "Hz", 90.0, 10000.0, 1400.0, 24.0, 166, false},
    {"Detection high", "Hz", 300.0, 12500.0, 5800.0, 24.0, 167, false},
    {"Maximum cut", "dB", 0.0, 18.0, 10.0, 10.0, 45, false},
    {"Peak prominence", "dB", 3.0, 30.0, 9.0, 14.0, 168, false},
    {"Detector floor", "dBFS", -75.0, -12.0, -48.0, 14.0, 16, false},
    {"Notch Q", "Q", 3.0, 26.0, 14.0, 18.0, 4, false},
    {"Peak persistence", "ms", 0.0, 100.0, 18.0, 14.0, 169, false},
    {"Attack", "ms", 1.0, 120.0, 7.0, 18.0, 18, false},
    {"Release", "ms", 8.0, 1200.0, 100.0, 18.0, 19, false},
    {"Parallel mix", "linear", 0.0, 1.0, 1.0, 12.0, 7, false},
    {"Difference listen", "boolean", 0.0, 1.0, 0.0, 0.0, 170, true},
};
// Tag 31, Octave.
constexpr ParameterDescriptor kOctave[] = {
    {"Dry level", "linear", 0.0, 1.5, 1.0, 8.0, 171, false},
    {"One octave down", "linear", 0.0, 1.5, 0.55, 8.0, 172, false},
    {"Two octaves down", "linear", 0.0, 1.5, 0.2, 8.0, 173, false},
    {"One octave up", "linear", 0.0, 1.5, 0.0, 8.0, 174, false},
    {"Sub color", "linear", 0.0, 1.0, 0.28, 12.0, 175, false},
    {"Upper color", "linear", 0.0, 1.0, 0.38, 12.0, 176, false},
    {"Subsonic cut", "Hz", 0.0, 60.0, 18.0, 18.0, 177, false},
    {"Voice cutoff", "Hz", 80.0, 8000.0, 2400.0, 18.0, 178, false},
    {"Tracking low", "Hz", 24.0, 210.0, 27.0, 14.0, 179, false},
    {"Tracking high", "Hz", 65.0, 440.0, 350.0, 14.0, 180, false},
    {"Lock confidence", "linear", 0.6, 0.98, 0.88, 14.0, 181, false},
    {"Note floor", "dBFS", -75.0, -12.0, -48.0, 14.0, 182, false},
    {"Attack time", "ms", 1.0, 120.0, 8.0, 12.0, 18, false},
    {"Release time", "ms", 10.0, 750.0, 100.0, 12.0, 19, false},
    {"Pitch glide", "ms", 0.0, 140.0, 14.0, 12.0, 183, false},
};
// Tag 32, StereoDetune.
constexpr ParameterDescriptor kStereoDetune[] = {
    {"Dry level", "linear", 0.0, 1.5, 1.0, 12.0, 184, false},
    {"Wet level", "linear", 0.0, 1.5, 1.0, 12.0, 185, false},
    {"Voice A detune", "cent", -50.0, 50.0, -9.0, 16.0, 186, false},
    {"Voice B detune", "cent", -50.0, 50.0, 12.0, 16.0, 187, false},
    {"Voice A delay", "ms", 6.0, 120.0, 17.0, 0.0, 188, false},
    {"Voice A level", "linear", 0.0, 1.0, 0.28, 12.0, 189, false},
    {"Voice A pan", "linear", -1.0, 1.0, -0.84, 12.0, 190, false},
    {"Voice B delay", "ms", 6.0, 120.0, 28.0, 0.0, 191, false},
    {"Voice B level", "linear", 0.0, 1.0, 0.28, 12.0, 192, false},
    {"Voice B pan", "linear", -1.0, 1.0, 0.84, 12.0, 193, false},
    {"Wet low cut", "Hz", 0.0, 900.0, 130.0, 20.0, 34, false},
    {"Wet high cut", "Hz", 1200.0, 18000.0, 8800.0, 20.0, 35, false},
    {"Drift depth", "cent", 0.0, 12.0, 1.5, 18.0, 194, false},
    {"Drift rate", "Hz", 0.05, 2.5, 0.31, 18.0, 25, false},
    {"Transient protection", "linear", 0.0, 1.0, 0.45, 18.0, 195, false},
    {"Transient recovery", "ms", 12.0, 240.0, 68.0, 18.0, 39, false},
    {"Voice input", "index", 0.0, 1.0, 0.0, 0.0, 196, true},
};
// Tag 33, HarmonicTremolo.
constexpr ParameterDescriptor kHarmonicTremolo[] = {
    {"Rate", "Hz", 0.05, 24.0, 3.2, 16.0, 25, false},
    {"Low depth", "linear", 0.0, 1.0, 0.64, 14.0, 197, false},
    {"High depth", "linear", 0.0, 1.0, 0.76, 14.0, 198, false},
    {"Mix", "linear", 0.0, 1.0, 1.0, 14.0, 7, false},
    {"Timing division", "index", 0.0, 7.0, 0.0, 0.0, 199, true},
    {"Wave shape", "linear", 0.0, 1.0, 0.18, 18.0, 52, false},
    {"Symmetry", "linear", 0.15, 0.85, 0.5, 18.0, 53, false},
    {"Optical response", "ms", 0.0, 45.0, 4.0, 18.0, 200, false},
    {"Band phase", "°", 0.0, 360.0, 180.0, 18.0, 201, false},
    {"Stereo phase", "°", -180.0, 180.0, 52.0, 18.0, 37, false},
    {"Crossover", "Hz", 180.0, 3200.0, 630.0, 22.0, 72, false},
    {"Low trim", "dB", -12.0, 6.0, 0.0, 18.0, 202, false},
    {"High trim", "dB", -12.0, 6.0, 0.0, 18.0, 203, false},
    {"Wet trim", "dB", -12.0, 9.0, 0.0, 18.0, 3, false},
    {"Pick protection", "linear", 0.0, 1.0, 0.35, 18.0, 204, false},
    {"Pick floor", "dBFS", -60.0, -8.0, -40.0, 18.0, 16, false},
    {"Pick recovery", "ms", 12.0, 320.0, 95.0, 18.0, 19, false},
};
// Tag 34, EnvelopeFilter.
constexpr ParameterDescriptor kEnvelopeFilter[] = {
    {"Base cutoff", "Hz", 45.0, 1800.0, 115.0, 14.0, 2, false},
    {"Sweep span", "oct", 0.0, 5.0, 3.75, 14.0, 205, false},
    {"Resonance", "Q", 0.5, 7.5, 1.9, 12.0, 4, false},
    {"Dry/wet", "linear", 0.0, 1.0, 0.84, 10.0, 7, false},
    {"Filter morph", "linear", -1.0, 1.0, -0.3, 12.0, 206, false},
    {"Sweep direction", "index", 0.0, 1.0, 0.0, 0.0, 207, true},
    {"Low-end protection", "Hz", 0.0, 380.0, 145.0, 16.0, 208, false},
    {"Wet trim", "dB", -18.0, 9.0, -1.0, 12.0, 3, false},
    {"Sensitivity", "dBFS", -54.0, 0.0, -24.0, 14.0, 16, false},
    {"Attack", "ms", 0.5, 100.0, 3.2, 14.0, 18, false},
    {"Release", "ms", 18.0, 850.0, 160.0, 14.0, 19, false},
    {"Envelope shape", "linear", 0.0, 1.0, 0.6, 14.0, 209, false},
    {"Stereo link", "linear", 0.0, 1.0, 1.0, 10.0, 47, false},
    {"Sidechain low cut", "Hz", 0.0, 1200.0, 45.0, 0.0, 34, false},
    {"Sidechain high cut", "Hz", 0.0, 12000.0, 3600.0, 0.0, 35, false},
    {"Peak/RMS blend", "linear", 0.0, 1.0, 0.26, 14.0, 63, false},
    {"RMS average", "ms", 2.0, 100.0, 16.0, 14.0, 46, false},
    {"Listen to sidechain", "boolean", 0.0, 1.0, 0.0, 0.0, 48, true},
};

}  // namespace

// Maps a node kind to its constant table. A row holds label, unit, minimum, maximum, default,
// smoothing time in ms, parameter id and whether the value is integral. The span points into
// static storage, so it stays valid for the life of the program. Ids are shared between kinds, but
// must be unique inside one table, because stored values are looked up by id within a node. For
// the parameters of a concrete node use node_parameter_descriptors, which adapts the Filter and
// Echo rows.
std::span<const ParameterDescriptor> node_descriptor_table(NodeTag tag) {
  switch (tag) {
    // With no rows, the parameter loop of build_graph adds nothing for an input node.
    case NodeTag::Input: return {};
    // Neither id depends on the sample rate, so these ranges hold as written. A stored balance of
    // 1.5 resolves to 1.
    case NodeTag::LevelBalance: return kLevelBalance;
    // The same row as the first one of LevelBalance, with the same id 0, so a stored level means
    // the same for both kinds.
    case NodeTag::Level: return kLevel;
    // The 172800 Hz maximum is 0.45 x 384000, the limit at the highest accepted rate; at 48000 Hz
    // it shrinks to 21600. Gain has to stay the second row, because node_parameter_descriptors
    // removes it by index.
    case NodeTag::Filter: return kFilter;
    // Delay has to stay the first row, because it is patched by index. Its maximum of 0 is a
    // placeholder: resolved without the patch, it would lie below the one-sample minimum and be
    // refused.
    case NodeTag::Echo: return kEcho;
    // The high cut ends at 20000 Hz only while 0.45 times the rate allows it; at 44100 Hz it ends
    // at 19845. The low cut maximum of 2400 Hz is under the limit at every accepted rate.
    case NodeTag::PlateReverb: return kPlateReverb;
    // The side shelf frequency is limited by the rate below about 26667 Hz. At 8000 Hz its maximum
    // is 3600, which still leaves room for the default of 3500.
    case NodeTag::StereoImager: return kStereoImager;
    // All rows have a smoothing time of 0 and none depends on the rate, so the table passes
    // through resolution with its ranges unchanged.
    case NodeTag::StereoBus: return kStereoBus;
    // The first six rows carry the ids, ranges and defaults of the matching StereoBus rows.
    // Parallel dry/wet is the one row with a smoothing time, 10 ms.
    case NodeTag::Compressor: return kCompressor;
    // Output gain shares id 0 and the range 0 to 4 with Level, but has no smoothing here:
    // smoothing belongs to the row, not to the id.
    case NodeTag::Shaper: return kShaper;
    // The longest base delay and excursion add up to 30 + 12 = 42 ms, which fits the 60 ms that
    // chorus_samples reserves in graph_build.cpp. Widening either range means checking that figure
    // too.
    case NodeTag::Chorus: return kChorus;
    // The number of stages is not a row here; it comes from the node kind, where history_budget
    // accepts 2 to 12. Feedback may take either sign but stays below 1 in magnitude.
    case NodeTag::Phaser: return kPhaser;
    // At 8000 Hz the feedback high cut ends at 3600 Hz, so its default of 6500 is pulled down to
    // 3600. The feedback low cut ends at 3000 Hz and is never shortened.
    case NodeTag::StereoDelay: return kStereoDelay;
    // Decay crossover and wet high cut both follow the rate. At 8000 Hz both end at 3600 Hz, and
    // the defaults 3900 and 10500 both land there.
    case NodeTag::Room: return kRoom;
    // The sibilance frequency follows the rate: at 44100 Hz it ends at 19845, and at 8000 Hz its
    // default of 7000 becomes 3600, still well above the minimum of 650.
    case NodeTag::DeEsser: return kDeEsser;
    // The detector low cut has a rate-dependent id, but its maximum of 3000 Hz lies below the 3600
    // Hz limit of the lowest accepted rate, so this table is the same at all rates.
    case NodeTag::TransientShaper: return kTransientShaper;
    // No id in this table depends on the rate. A symmetry stored as 0 resolves to 0.1 and one
    // stored as 1 to 0.9, so both parts of the cycle keep some length.
    case NodeTag::StereoMotion: return kStereoMotion;
    // Differs from StereoMotion in two places: a stereo balance row stands where that table has
    // the right modulation phase, and the default rate is 0.8 Hz instead of 3.8. The other rows
    // are identical.
    case NodeTag::StereoMotionBalance: return kStereoMotionBalance;
    // The feedback lowpass follows the rate, so at 8000 Hz its default of 7000 becomes 3600.
    // Inverting the wet signal is integral, so a stored 0.5 rounds to 1.
    case NodeTag::Flanger: return kFlanger;
    // The wet high cut defaults to 18000 Hz. At 32000 Hz the limit is 14400, and the default moves
    // down with it.
    case NodeTag::Saturation: return kSaturation;
    // Carries no smoothing on any row. At 16000 Hz the wet high cut ends at 7200 Hz, which also
    // replaces its default of 9600.
    case NodeTag::StereoChorus: return kStereoChorus;
    // No row here sets the delay of the limiter: node_own_latency reports 384 frames whatever
    // these values are. None of the ids depends on the rate.
    case NodeTag::Limiter: return kLimiter;
    // The frequency maximum of 20000 Hz gives way to the rate below about 44445 Hz. The default of
    // 2800 fits even at 8000 Hz, where the maximum is 3600.
    case NodeTag::DynamicEq: return kDynamicEq;
    // The three bands repeat the same nine rows with consecutive ids, from 75, 84 and 93, so the
    // matching parameter of the next band is 9 higher: low ratio 76, mid ratio 85, high ratio 94.
    // A row added to one band would break that step.
    case NodeTag::Multiband: return kMultiband;
    // The lookahead is chosen by the shape of the node kind and not by a row. The sidechain low
    // cut reaches 18000 Hz, so unlike most low cuts it is shortened at low rates, to 3600 Hz at
    // 8000 Hz.
    case NodeTag::Expander: return kExpander;
    // The slow speeds end at 2.5 Hz, where the fast speeds begin, so slow can never exceed fast.
    // The cabinet high cut follows the rate: at 22050 Hz it ends at 9922.5, below its default of
    // 14000.
    case NodeTag::RotarySpeaker: return kRotarySpeaker;
    // Stages is an integral choice from 0 to 3 here, while Phaser takes its stage count from the
    // node kind. At 8000 Hz both the sweep center and the feedback damping end at 3600 Hz.
    case NodeTag::StereoPhaser: return kStereoPhaser;
    // The bass crossover ends at 700 Hz and the treble crossover starts at 1100, so the two cannot
    // cross. At 8000 Hz the treble default of 4100 becomes 3600.
    case NodeTag::AcousticRoom: return kAcousticRoom;
    // The eight taps A to H repeat three rows each: time factor, level and pan. Their ids start at
    // 126 and rise by 3 per tap, so tap H begins at 126 + 3 x 7 = 147. The feedback tap range of 0
    // to 7 matches these eight groups and has to change with them.
    case NodeTag::PatternDelay: return kPatternDelay;
    // The bands have five rows each, with ids from 151, 156 and 161, a step of 5 from one band to
    // the next. The added latency of 42 frames is fixed in node_own_latency, the same as for
    // Saturation.
    case NodeTag::HarmonicDrive: return kHarmonicDrive;
    // The two detection frequencies use the tighter factor 0.42. At 8000 Hz both end at 3360 Hz,
    // so the upper default of 5800 drops to 3360 while the lower one stays at 1400.
    case NodeTag::Resonance: return kResonance;
    // The voice cutoff is the one row that follows the rate. Its maximum of 8000 Hz shrinks below
    // about 17778 Hz, down to 3600 at 8000 Hz, and the default of 2400 still fits there.
    case NodeTag::Octave: return kOctave;
    // At 16000 Hz the wet high cut ends at 7200 Hz instead of 18000, and its default of 8800
    // follows. The voice input is integral, so a stored 0.5 rounds to 1 and 0.4 to 0.
    case NodeTag::StereoDetune: return kStereoDetune;
    // The crossover ends at 3200 Hz, below the limit at the lowest accepted rate, so nothing here
    // changes with the rate. Stereo phase runs from -180 to 180, while other tables give the same
    // id 0 to 180: a range belongs to the row.
    case NodeTag::HarmonicTremolo: return kHarmonicTremolo;
    // The sidechain high cut is the one row that the rate can shorten, below about 26667 Hz. At
    // 8000 Hz its maximum of 3600 equals its default, so the default survives at every accepted
    // rate.
    case NodeTag::EnvelopeFilter: return kEnvelopeFilter;
  }
  // Reached only by a tag value outside the enumerators; such a node simply has no parameters.
  return {};
}

// Gives the rows that apply to one concrete node, which build_graph then resolves one after the
// other. The shared table is constant, so the rows are copied and the adjustments are made on the
// copy. Ranges are still independent of the sample rate here; resolve_parameter_domain narrows
// them later.
std::vector<ParameterDescriptor> node_parameter_descriptors(const NodeKind& kind) {
  const auto table = node_descriptor_table(kind.tag);
  std::vector<ParameterDescriptor> out(table.begin(), table.end());
  // Dropping the row also means that build_graph no longer looks up a gain stored under id 3 for
  // such a node; frequency and Q remain, in that order.
  if (kind.tag == NodeTag::Filter && kind.shape >= 3) {
    out.erase(out.begin() + 1);  // pass filters have no gain
  } else if (kind.tag == NodeTag::Echo) {
    // The delay range ends at the node's own capacity. A capacity of 200 ms gives maximum and
    // default 200, and one of 1000 ms keeps the default at 350. The minimum is filled in later,
    // from the rate.
    const double capacity = static_cast<double>(kind.capacity_ms);
    out[0].maximum = capacity;
    out[0].default_value = std::min(capacity, 350.0);
  }
  return out;
}

// The common rate check of history_budget and resolve_parameter_domain, with both ends included.
// The upper end also explains the widest frequency maximum in the tables: 0.45 x 384000 = 172800.
bool graph_rate_valid(float rate) {
  return std::isfinite(rate) && rate >= 8000.0F && rate <= 384000.0F;
}

// Narrows a descriptor to what the given rate allows and returns the narrowed copy, leaving the
// argument as it was. The default is refitted last, so on success minimum <= default <= maximum
// holds for the result.
std::expected<ParameterDescriptor, GraphError> resolve_parameter_domain(
    const ParameterDescriptor& descriptor, float rate) {
  if (!graph_rate_valid(rate)) return std::unexpected(GraphError::of(GraphError::Kind::InvalidSampleRate));
  ParameterDescriptor d = descriptor;
  const double r = static_cast<double>(rate);
  const auto cap = [&](double fraction) {
    // Only ever lowers a numeric maximum, so a smaller limit from the table stays in force. A NaN
    // maximum stands for no limit of its own and takes the rate's value.
    d.maximum = std::isnan(d.maximum) ? fraction * r : std::min(d.maximum, fraction * r);
  };
  switch (d.parameter) {
    // Ids of frequency parameters, which are kept at 0.45 of the rate, under the Nyquist frequency
    // of 0.5. At 48000 Hz that is 21600, so a table maximum of 20000 stays and one of 172800 is
    // replaced. A new frequency parameter that can exceed 3600 Hz needs its id in this list.
    case 2: case 8: case 34: case 35: case 72: case 73: case 178: case 213:
      cap(0.45);
      break;
    // The detection range of the Resonance table, held a little lower: 20160 Hz at 48000 Hz, where
    // the table maxima of 10000 and 12500 still decide.
    case 166: case 167:
      cap(0.42);
      break;
    case 5:
      // The length of one sample in milliseconds, so that an echo delay never falls below a single
      // sample: about 0.0208 ms at 48000 Hz and 0.125 ms at 8000 Hz.
      d.minimum = 1000.0 / r;
      break;
    default:
      break;
  }
  // Has to come before the clamp, because std::clamp requires its lower bound not to exceed the
  // upper one. An echo capacity of 0.1 ms at 8000 Hz fails here, since one sample already takes
  // 0.125 ms.
  if (!std::isfinite(d.maximum) || d.maximum < d.minimum) {
    return std::unexpected(GraphError::invalid("invalid physical parameter range"));
  }
  // Moves a default that the rate has cut off to the nearest end: 7000 Hz at a rate of 8000 Hz
  // becomes 3600.
  d.default_value = std::clamp(d.default_value, d.minimum, d.maximum);
  return d;
}

// Resolves one explicit value against the range for the rate. Finite values outside the range are
// pulled to its nearest end and not reported; errors are kept for an unusable rate, an empty range
// and a non-finite value.
std::expected<ResolvedParameter, GraphError> resolve_node_parameter(
    const ParameterDescriptor& descriptor, std::uint32_t node, ParameterId parameter,
    double value, float rate) {
  auto domain = resolve_parameter_domain(descriptor, rate);
  if (!domain) return std::unexpected(std::move(domain.error()));
  // Needed before the clamp, which would hand a NaN through unchanged and turn an infinity into an
  // ordinary end of the range.
  if (!std::isfinite(value)) {
    return std::unexpected(GraphError::invalid("non-finite physical effect parameter"));
  }
  double resolved = std::clamp(value, domain->minimum, domain->maximum);
  // Rounding after the clamp cannot leave the range, because the integral rows have whole numbers
  // as bounds: 7.6 with a maximum of 7 becomes 7, and 2.5 voices become 3.
  if (domain->integral) resolved = std::round(resolved);  // halves away from zero
  // Keeps the requested value beside the resolved one, together with the rate, because the
  // resolved value holds for that rate only.
  return ResolvedParameter{node, parameter, *domain, value, resolved, rate};
}

// Resolves a parameter of a document node, using the value stored under the descriptor's id or the
// default if there is none. The descriptor should come from node_parameter_descriptors, so that
// the echo delay already carries its capacity.
std::expected<ResolvedParameter, GraphError> resolve_node_parameter(const ParameterDescriptor& descriptor,
                                                                    const GraphNode& node, float rate) {
  const auto stored = node.parameters.find(descriptor.parameter);
  // The default is the one from before the rate was applied; the overload called next clamps it
  // like any stored value, so both paths obey the same range.
  const double value = stored == node.parameters.end() ? descriptor.default_value : stored->second;
  auto resolved = resolve_node_parameter(descriptor, node.identity, descriptor.parameter, value, rate);
  if (!resolved) return resolved;
  // Ids 6 and 7 are feedback and dry/wet. For an echo the 15 ms given in the table are replaced by
  // 0 in the result, while other kinds with these ids keep their own times. build_graph copies the
  // smoothing time from this result, so the change reaches the layout.
  if (node.kind.tag == NodeTag::Echo && (descriptor.parameter == 6 || descriptor.parameter == 7)) {
    resolved->descriptor.smoothing_ms = 0.0;
  }
  return resolved;
}

}  // namespace fx_core
