/*
 * Gives the width in bytes and the short name of a sample format, through two plain switches.
 */
#include "audio-device-core/device_layer.hpp"

namespace audio_device_core {

std::size_t sample_bytes(SampleFormat format) noexcept {
  // With no default label, a compiler can warn when a new enumerator lacks a case.
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  // Only a value outside the enumerators gets here; it is sized as F32, in line with the name
  // returned below.
  return 4;
}

const char* sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  return "f32";
}

}  // namespace audio_device_core
