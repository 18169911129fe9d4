"""Writes tiny stand-in models of the SwiftF0 contract for the pitch-core tests.

Every model takes "audio" float32 [1, w], "fmin" and "fmax" float32 scalars and returns
m = max(1, floor(w / 256)) frames, like the real model, but with outputs that show what the
detector fed it. Like the real model's, frame k is centred on input sample k * 256 + 128,
and the probes read that sample (which a time-reversed input puts at the centre of a frame
as well):

frame_probe.onnx      pitch[k] = 4096 * audio[k * 256 + 128] (float64), confidence[k] = w / 2^20
range_echo.onnx       pitch[k] = fmin, confidence[k] = fmax / 4096
swapped_outputs.onnx  frame_probe with its outputs in the order "confidence", "pitch"
extra_input.onnx      frame_probe with a fourth input "gain" that scales the pitch
wrong_shape.onnx      frame_probe whose confidence has one frame too many
float_pitch.onnx      frame_probe whose pitch is float32
confidence_echo.onnx  pitch[k] = 220, confidence[k] = audio[k * 256 + 128]
endless.onnx          frame_probe behind a loop of 2^40 steps: only a terminated run ends
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def const(name, dtype, dims, values):
    return helper.make_tensor(name, dtype, dims, values)


def inputs(extra=()):
    return [
        helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, "w"]),
        helper.make_tensor_value_info("fmin", TensorProto.FLOAT, []),
        helper.make_tensor_value_info("fmax", TensorProto.FLOAT, []),
        *extra,
    ]


def frame_nodes():
    """Nodes computing "frames" (audio[:, 128::256], m values) and "w" (int64 [1]); inputs
    are at least 129 samples long."""
    inits = [
        const("one_i", TensorProto.INT64, [1], [1]),
        const("two_i", TensorProto.INT64, [1], [2]),
        const("zero_i", TensorProto.INT64, [1], [0]),
        const("centre", TensorProto.INT64, [1], [128]),
        const("least_end", TensorProto.INT64, [1], [129]),
        const("hop", TensorProto.INT64, [1], [256]),
    ]
    nodes = [
        helper.make_node("Shape", ["audio"], ["shape"]),
        helper.make_node("Slice", ["shape", "one_i", "two_i", "zero_i"], ["w"]),
        helper.make_node("Div", ["w", "hop"], ["whole"]),
        helper.make_node("Mul", ["whole", "hop"], ["end0"]),
        helper.make_node("Max", ["end0", "least_end"], ["end"]),
        helper.make_node("Slice", ["audio", "centre", "end", "one_i", "hop"], ["frames"]),
    ]
    return nodes, inits


def probe_nodes(pitch_type=TensorProto.DOUBLE, pitch_source="frames"):
    nodes, inits = frame_nodes()
    inits += [
        const("scale", TensorProto.FLOAT, [], [4096.0]),
        const("two20", TensorProto.FLOAT, [], [1048576.0]),
    ]
    nodes += [
        helper.make_node("Mul", [pitch_source, "scale"], ["pitch_f"]),
        helper.make_node("Cast", ["pitch_f"], ["pitch"], to=pitch_type),
        helper.make_node("Cast", ["w"], ["w_f"], to=TensorProto.FLOAT),
        helper.make_node("Div", ["w_f", "two20"], ["w_scaled"]),
        helper.make_node("Shape", ["frames"], ["frames_shape"]),
        helper.make_node("Expand", ["w_scaled", "frames_shape"], ["confidence"]),
    ]
    return nodes, inits


def outputs(pitch_type=TensorProto.DOUBLE, order=("pitch", "confidence"), conf_dims=(1, "m")):
    info = {
        "pitch": helper.make_tensor_value_info("pitch", pitch_type, [1, "m"]),
        "confidence": helper.make_tensor_value_info("confidence", TensorProto.FLOAT, list(conf_dims)),
    }
    return [info[name] for name in order]


def model(name, nodes, inits, ins, outs):
    graph = helper.make_graph(nodes, name, ins, outs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                          producer_name="merrow-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def frame_probe():
    nodes, inits = probe_nodes()
    return model("frame_probe", nodes, inits, inputs(), outputs())


def range_echo():
    nodes, inits = frame_nodes()
    inits.append(const("q4096", TensorProto.FLOAT, [], [4096.0]))
    nodes += [
        helper.make_node("Shape", ["frames"], ["frames_shape"]),
        helper.make_node("Cast", ["fmin"], ["fmin_d"], to=TensorProto.DOUBLE),
        helper.make_node("Expand", ["fmin_d", "frames_shape"], ["pitch"]),
        helper.make_node("Div", ["fmax", "q4096"], ["fmax_scaled"]),
        helper.make_node("Expand", ["fmax_scaled", "frames_shape"], ["confidence"]),
    ]
    return model("range_echo", nodes, inits, inputs(), outputs())


def confidence_echo():
    nodes, inits = frame_nodes()
    inits.append(const("a220", TensorProto.DOUBLE, [], [220.0]))
    nodes += [
        helper.make_node("Identity", ["frames"], ["confidence"]),
        helper.make_node("Shape", ["frames"], ["frames_shape"]),
        helper.make_node("Expand", ["a220", "frames_shape"], ["pitch"]),
    ]
    return model("confidence_echo", nodes, inits, inputs(), outputs())


def swapped_outputs():
    nodes, inits = probe_nodes()
    return model("swapped_outputs", nodes, inits, inputs(), outputs(order=("confidence", "pitch")))


def extra_input():
    nodes, inits = probe_nodes(pitch_source="frames_gained")
    nodes.insert(len(frame_nodes()[0]), helper.make_node("Mul", ["frames", "gain"], ["frames_gained"]))
    gain = helper.make_tensor_value_info("gain", TensorProto.FLOAT, [])
    return model("extra_input", nodes, inits, inputs([gain]), outputs())


def wrong_shape():
    nodes, inits = probe_nodes()
    nodes[-1].output[0] = "confidence_m"
    inits.append(const("one_more", TensorProto.FLOAT, [1, 1], [0.5]))
    nodes.append(helper.make_node("Concat", ["confidence_m", "one_more"], ["confidence"], axis=1))
    return model("wrong_shape", nodes, inits, inputs(), outputs(conf_dims=(1, "m1")))


def float_pitch():
    nodes, inits = probe_nodes(pitch_type=TensorProto.FLOAT)
    return model("float_pitch", nodes, inits, inputs(), outputs(pitch_type=TensorProto.FLOAT))


def endless():
    # A loop whose state starts from the input, so nothing can fold it away, and whose
    # result feeds the pitch (times zero), so nothing can drop it.
    body = helper.make_graph(
        [
            helper.make_node("Identity", ["cond_in"], ["cond_out"]),
            helper.make_node("Add", ["v_in", "step"], ["v_out"]),
        ],
        "spin",
        [
            helper.make_tensor_value_info("i", TensorProto.INT64, []),
            helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
            helper.make_tensor_value_info("v_in", TensorProto.FLOAT, []),
        ],
        [
            helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
            helper.make_tensor_value_info("v_out", TensorProto.FLOAT, []),
        ],
        [const("step", TensorProto.FLOAT, [], [1e-30])],
    )
    nodes, inits = probe_nodes(pitch_source="frames_spun")
    inits += [
        const("trips", TensorProto.INT64, [], [1 << 40]),
        const("keep_going", TensorProto.BOOL, [], [True]),
        const("zero_f", TensorProto.FLOAT, [], [0.0]),
    ]
    spin = [
        helper.make_node("Loop", ["trips", "keep_going", "fmin"], ["spun"], body=body),
        helper.make_node("Mul", ["spun", "zero_f"], ["nothing"]),
        helper.make_node("Add", ["frames", "nothing"], ["frames_spun"]),
    ]
    at = len(frame_nodes()[0])
    nodes[at:at] = spin
    return model("endless", nodes, inits, inputs(), outputs())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for make in (frame_probe, range_echo, confidence_echo, swapped_outputs, extra_input, wrong_shape,
                 float_pitch, endless):
        onnx.save(make(), os.path.join(out, make.__name__ + ".onnx"))


if __name__ == "__main__":
    main()
