#!/usr/bin/python3
"""Writes a tiny segmentation model in ONNX form for the background-removal tests.

Usage: make_tiny_model.py OUT.onnx [SIZE]

The model maps a normalised RGB image (1x3xSIZExSIZE) to a foreground map
(1x1xSIZExSIZE): dark pixels score high, white pixels low. A padding text in
the model's documentation makes the file larger than 1,000,000 bytes, the size
below which a model file counts as not downloaded.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 320
    weight = numpy_helper.from_array(np.full((1, 3, 1, 1), -2.0, dtype=np.float32), "w")
    bias = numpy_helper.from_array(np.array([3.0], dtype=np.float32), "b")
    conv = helper.make_node("Conv", ["input.1", "w", "b"], ["logit"], kernel_shape=[1, 1])
    sig = helper.make_node("Sigmoid", ["logit"], ["output"])
    graph = helper.make_graph(
        [conv, sig], "tiny_segmenter",
        [helper.make_tensor_value_info("input.1", TensorProto.FLOAT, [1, 3, size, size])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, size, size])],
        [weight, bias])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    model.doc_string = "tiny test segmenter " + "." * 1_100_000
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
