#!/usr/bin/python3
"""Writes a tiny segmentation model in ONNX form for the background-removal tests.

Usage: make_tiny_model.py OUT.onnx [SIZE] [LAYOUT]

The mask maps a normalised RGB image (1x3xSIZExSIZE) to a foreground map
(1x1xSIZExSIZE): dark pixels score high, white pixels low. LAYOUT shapes the
graph the way public exports are shaped:

  single    the mask is the only output (the default).
  side      the mask first, then three side outputs that score the other way
            round, then a larger feature map (1x16x(SIZE/4)x(SIZE/4)) that the
            graph computes last, as multi-output exports are built.
  features  the only output is that feature map: no mask at all.
  float16   the single layout in half precision throughout, as some
            exports are shipped.

A padding text in the model's documentation makes the file larger than
1,000,000 bytes, the size below which a model file counts as not downloaded.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv(name, inp, weight, bias, **attrs):
    return helper.make_node("Conv", [inp, weight, bias], [name], **attrs)


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 320
    layout = sys.argv[3] if len(sys.argv) > 3 else "single"
    inits = [
        numpy_helper.from_array(np.full((1, 3, 1, 1), -2.0, dtype=np.float32), "w"),
        numpy_helper.from_array(np.array([3.0], dtype=np.float32), "b"),
    ]
    mask_nodes = [conv("logit", "input.1", "w", "b", kernel_shape=[1, 1]),
                  helper.make_node("Sigmoid", ["logit"], ["output"])]
    mask_info = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, size, size])
    feat = size // 4
    inits += [
        numpy_helper.from_array(np.full((16, 3, 4, 4), 0.1, dtype=np.float32), "wf"),
        numpy_helper.from_array(np.zeros((16,), dtype=np.float32), "bf"),
    ]
    feature_nodes = [conv("features", "input.1", "wf", "bf", kernel_shape=[4, 4], strides=[4, 4])]
    feature_info = helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 16, feat, feat])

    if layout == "single":
        nodes, outputs = mask_nodes, [mask_info]
    elif layout == "side":
        nodes, outputs = list(mask_nodes), [mask_info]
        for k in range(1, 4):
            inits += [numpy_helper.from_array(np.full((1, 3, 1, 1), 2.0 * k, dtype=np.float32), f"w{k}"),
                      numpy_helper.from_array(np.array([-3.0 * k], dtype=np.float32), f"b{k}")]
            nodes += [conv(f"side_logit{k}", "input.1", f"w{k}", f"b{k}", kernel_shape=[1, 1]),
                      helper.make_node("Sigmoid", [f"side_logit{k}"], [f"d{k}"])]
            outputs.append(helper.make_tensor_value_info(f"d{k}", TensorProto.FLOAT, [1, 1, size, size]))
        nodes += feature_nodes
        outputs.append(feature_info)
    elif layout == "features":
        nodes, outputs = feature_nodes, [feature_info]
    elif layout == "float16":
        half = TensorProto.FLOAT16
        inits = [numpy_helper.from_array(np.full((1, 3, 1, 1), -2.0, dtype=np.float16), "w"),
                 numpy_helper.from_array(np.array([3.0], dtype=np.float16), "b")]
        nodes = mask_nodes
        outputs = [helper.make_tensor_value_info("output", half, [1, 1, size, size])]
        graph = helper.make_graph(
            nodes, "tiny_segmenter",
            [helper.make_tensor_value_info("input.1", half, [1, 3, size, size])], outputs, inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
        model.ir_version = 6
        model.doc_string = "tiny test segmenter " + "." * 1_100_000
        onnx.checker.check_model(model)
        onnx.save(model, out)
        return
    else:
        raise SystemExit("unknown layout " + layout)

    graph = helper.make_graph(
        nodes, "tiny_segmenter",
        [helper.make_tensor_value_info("input.1", TensorProto.FLOAT, [1, 3, size, size])],
        outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    model.doc_string = "tiny test segmenter " + "." * 1_100_000
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
