// The plug-in's state chunk: the whole rack as bytes ("TY01", a version that grows with
// the studio units in use, the chain, the guard mode, then the normalized values in id
// order), and its length-prefixed framing on the host's IBStream.
//
// Threads: host main thread (getState, setState, program data). Encoding allocates.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/plugin/parameter_store.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

inline constexpr std::uint16_t kStateVersionMax = 8;
inline constexpr std::uint32_t kStreamChunkLimit = 65536;

// The version a rack is written as, and the number of values that version carries.
std::uint16_t state_version_for(const tessarynth_engine::RackState& rack);
std::uint32_t state_value_count(std::uint16_t version);

std::vector<std::uint8_t> encode_state_chunk(const tessarynth_engine::RackState& rack);
// The error is the text of the first check that failed.
std::expected<tessarynth_engine::RackState, std::string> decode_state_chunk(const std::vector<std::uint8_t>& bytes,
                                                                            tessarynth_engine::RackState base);

// The current voice rides after the values ("TYVN", kind byte 0 factory or 1 user, u16
// length, UTF-8 name), where readers of the rack stop reading. None when the chunk carries
// no whole, valid voice record.
void append_state_voice(std::vector<std::uint8_t>& chunk, const CurrentVoice& voice);
std::optional<CurrentVoice> read_state_voice(const std::vector<std::uint8_t>& chunk);

vst3_abi::tresult write_length_prefixed(void* stream, const std::vector<std::uint8_t>& bytes);
std::expected<std::vector<std::uint8_t>, vst3_abi::tresult> read_length_prefixed(void* stream);

}  // namespace tessarynth
