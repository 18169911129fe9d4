// The SwiftF0 graph in the form ONNX Runtime's CPU kernels run fastest, with the model's own
// arithmetic. The model's last convolution (64 channels to 1, 5x5) has a single output
// channel, which the runtime's blocked channel layout pads to its block (16 with AVX-512):
// it computed sixteen times the sums it needs, a quarter of the model's time. Given as a
// per-channel convolution (group = channels, the same weights) followed by a 1x1 convolution
// of weight 1 that adds the channels, it makes each sum once, and every frame reads as
// before to float rounding. And the graph transposes and squares all 513 bins of its STFT
// before it keeps 132 of them: kept first, the same values are moved and computed for the
// bins it keeps only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace pitch_core {

// The model (a serialised ONNX ModelProto) with every convolution of one output channel,
// several input channels and a kernel wider than 1x1 rewritten as above (the weights only
// those read dropped), and the Slice of an STFT magnitude chain (STFT -> Transpose
// [0, 2, 1, 3] -> Gather 0 and 1 on axis 3 -> Pow by one number each -> Add -> Sqrt ->
// Slice of axis 1) moved onto the STFT's bins, an Identity in its place. Nothing when there
// is neither, or when the bytes do not parse as a model: the caller then hands the runtime
// the model as it is.
std::optional<std::vector<std::byte>> swift_f0_runtime_graph(std::span<const std::byte> model);

}  // namespace pitch_core
