// One request body of many names in one object, parsed as the command host
// parses it (an ordered document): the time per name stays flat as the
// object grows.
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/json.h"

namespace {

std::string object_of(std::int64_t names) {
  std::string text = "{";
  for (std::int64_t i = 0; i < names; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":1";
  }
  return text + "}";
}

void BM_OrderedObjectOfManyNames(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  for (auto _ : state) {
    auto parsed = lumenhold::foundation::parse_ordered_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrderedObjectOfManyNames)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The library's own builder of the same document, for comparison: it looks
// each name up among the names before it.
void BM_LibraryOrderedObjectOfManyNames(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  for (auto _ : state) {
    auto parsed = lumenhold::foundation::OrderedJson::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LibraryOrderedObjectOfManyNames)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
