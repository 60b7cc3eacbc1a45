// The split of a page's content by layer, on a page of many small layer
// blocks with drawing between them, as a placed artwork with one block per
// shape has: every block sets its colour and line width, every tenth stretch
// outside the blocks changes the transformation inside a q level.
//
// Counters: the pieces made and the instructions they hold per instruction
// of the page (the state repeated in front of every piece stays bounded, so
// this ratio does not grow with the page).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/layer_split.hpp"

namespace {

using namespace quorvane;

std::vector<pdf::Instruction> many_blocks(int blocks) {
  std::string s = "q 0.5 0 0 0.5 10 10 cm 0 0 500 500 re W n ";
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i % 997);
    if (i % 10 == 0) s += "Q q 1 0 0 1 " + n + " 0 cm ";
    s += "0.1 0.2 0.3 0." + std::to_string(i % 10) + " k " + n + " 0 0 1 RG 0.25 w ";
    s += "/OC /L" + std::to_string(i % 4) + " BDC 0 0 1 rg " + n + " 1 2 3 re f 0.5 w " + n +
         " 0 m 5 5 l S EMC ";
    s += "0 0 0 1 k 1 1 4 4 re f ";
  }
  s += "Q";
  return pdf::parse_content(s);
}

void run(benchmark::State& state, const pdf::LayerSplitOptions& options) {
  const std::vector<pdf::Instruction> ops = many_blocks(static_cast<int>(state.range(0)));
  std::size_t pieces = 0, out_ops = 0;
  for (auto _ : state) {
    pdf::LayerSplit split = pdf::split_by_layer(ops, options);
    pieces = split.pieces.size();
    out_ops = 0;
    for (const pdf::LayerPiece& p : split.pieces) out_ops += p.ops.size();
    benchmark::DoNotOptimize(split);
  }
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["ops_out_per_op_in"] = static_cast<double>(out_ops) / static_cast<double>(ops.size());
}

void BM_LayerSplitDefault(benchmark::State& state) { run(state, {}); }
void BM_LayerSplitAllOptions(benchmark::State& state) {
  run(state, {.keep_blank_layers = true, .flat_layer_prefix = true, .any_property_operand = true});
}

BENCHMARK(BM_LayerSplitDefault)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerSplitAllOptions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
