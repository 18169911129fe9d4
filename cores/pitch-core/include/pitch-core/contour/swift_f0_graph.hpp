// The SwiftF0 graph in the form ONNX Runtime's CPU kernels run fastest, with the model's own
// arithmetic. The model's last convolution (64 channels to 1, 5x5) has a single output
// channel, which the runtime's blocked channel layout pads to its block (16 with AVX-512):
// it computed sixteen times the sums it needs, a quarter of the model's time. Given as a
// per-channel convolution (group = channels, the same weights) followed by a 1x1 convolution
// of weight 1 that adds the channels, it makes each sum once, and every frame reads as
// before to float rounding.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace pitch_core {

// The model (a serialised ONNX ModelProto) with every convolution of one output channel,
// several input channels and a kernel wider than 1x1 rewritten as above, and the weights
// only those read dropped. Nothing when there is none, or when the bytes do not parse as a
// model: the caller then hands the runtime the model as it is.
std::optional<std::vector<std::byte>> swift_f0_runtime_graph(std::span<const std::byte> model);

}  // namespace pitch_core
