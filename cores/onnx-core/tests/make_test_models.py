"""Writes the tiny ONNX models of the onnx-core tests into the folder given as argument.

add_one.onnx: input "x" float32 [n], output "y" = x + 1.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def add_one():
    one = helper.make_tensor("one", TensorProto.FLOAT, [], [1.0])
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "one"], ["y"])],
        "add_one",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n"])],
        [one],
    )
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                             producer_name="merrow-tests")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    model = add_one()
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, "add_one.onnx"))


if __name__ == "__main__":
    main()
