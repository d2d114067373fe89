// One request body of many names in one object, parsed as the command host
// parses it (an ordered document): the time per name stays flat as the
// object grows. Then a proxied request body of nested messages, parsed as
// either document, and transcript lines read as the usage and session readers
// read them.
#include <string>
#include <vector>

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

// A request of a coding session: a system prompt, tools with their schemas,
// and `turns` exchanges of text, tool calls and tool results.
std::string request_body_of(std::int64_t turns) {
  std::string text =
      R"({"model":"claude-sonnet-4-5","max_tokens":8192,"stream":true,)"
      R"("system":[{"type":"text","text":"You are a careful assistant.\nAnswer briefly.",)"
      R"("cache_control":{"type":"ephemeral"}}],"tools":[)";
  for (int t = 0; t < 12; ++t) {
    if (t > 0) text += ',';
    text += R"({"name":"tool_)" + std::to_string(t) +
            R"(","description":"Runs one step of the task.","input_schema":{"type":"object",)"
            R"("properties":{"path":{"type":"string"},"limit":{"type":"integer","minimum":1},)"
            R"("flags":{"type":"array","items":{"type":"string"}}},"required":["path"]}})";
  }
  text += R"(],"messages":[)";
  for (std::int64_t i = 0; i < turns; ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" + n +
            R"(","content":"line one of the file\nline two \"quoted\"\n\u4e2d\u6587 text"}]},)"
            R"({"role":"assistant","content":[{"type":"text","text":"Reading the next file, )"
            R"(step )" +
            n + R"(."},{"type":"tool_use","id":"toolu_)" + n +
            R"(","name":"tool_3","input":{"path":"src/area/file_)" + n +
            R"(.cpp","limit":2000,"flags":["-n","--color=never"]}}]})";
  }
  return text + R"(],"metadata":{"user_id":"user_0123456789abcdef"},"temperature":0.7})";
}

void BM_RequestBody(benchmark::State& state) {
  const std::string text = request_body_of(state.range(0));
  if (auto r = lumenhold::foundation::parse_json(text); !r) state.SkipWithError(r.error().c_str());
  for (auto _ : state) {
    auto parsed = lumenhold::foundation::parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RequestBody)->Arg(20)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_OrderedRequestBody(benchmark::State& state) {
  const std::string text = request_body_of(state.range(0));
  if (auto r = lumenhold::foundation::parse_ordered_json(text); !r)
    state.SkipWithError(r.error().c_str());
  for (auto _ : state) {
    auto parsed = lumenhold::foundation::parse_ordered_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrderedRequestBody)->Arg(20)->Arg(400)->Unit(benchmark::kMicrosecond);

// Transcript lines, one in ten cut off where a writer stopped.
void BM_TranscriptLinesQuietly(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    std::string line = R"({"type":"assistant","sessionId":"s-1","timestamp":"2026-12-17T10:00:)" +
                       std::to_string(10 + i % 50) + R"(Z","message":{"id":"msg_)" +
                       std::to_string(i) +
                       R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":12,)"
                       R"("output_tokens":340,"cache_read_input_tokens":20480}}})";
    if (i % 10 == 9) line.resize(line.size() / 2);
    lines.push_back(std::move(line));
  }
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto parsed = lumenhold::foundation::parse_json_quietly(line);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_TranscriptLinesQuietly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
