// Micro-benchmarks of the usage scan's hot paths: one Claude Code transcript
// and the model-price lookup.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "usage_corpus.h"
#include "usage_stats/pricing.h"
#include "usage_stats/readers.h"

namespace fs = std::filesystem;
using namespace lumenhold;

namespace {

// A small generated corpus in a temporary folder, removed at exit.
struct Corpus {
  // The folder is unique to each process, so parallel runs cannot meet. The fixed target of
  // 4,000,000 bytes and seed 1 make every run parse the same transcript, which keeps timings
  // comparable between runs.
  Corpus() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumenhold-usage-micro-XXXXXX";
    // mkdtemp replaces the six X in place, so the template has to be a writable string and `root`
    // is copied from it only afterwards.
    if (!::mkdtemp(templ.data())) std::abort();
    root = templ;
    const auto stats = bench::generate_usage_corpus(root, 4'000'000, 1);
    largest = *std::max_element(
        stats.claude_files.begin(), stats.claude_files.end(),
        [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
  }
  ~Corpus() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  fs::path largest;
};

const fs::path& one_transcript() {
  // Built on the first call and kept until exit. The benchmark calls this ahead of its timing
  // loop, so generating the corpus is never timed.
  static const Corpus corpus;
  return corpus.largest;
}

void BM_ParseClaudeTranscript(benchmark::State& state) {
  const fs::path& file = one_transcript();
  const auto size = fs::file_size(file);
  for (auto _ : state) {
    auto r = usage_stats::parse_claude_transcript(file);
    benchmark::DoNotOptimize(r);
  }
  // Iterations times file size lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ParseClaudeTranscript);

void BM_FindModelPricingMemoised(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(usage_stats::find_model_pricing("claude-sonnet-4-5-20250929"));
}
BENCHMARK(BM_FindModelPricingMemoised);

void BM_ModelCandidates(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(usage_stats::model_name_candidates(
        usage_stats::normalize_model_name("us.anthropic.claude-sonnet-4-5-20250929-v1:0")));
}
BENCHMARK(BM_ModelCandidates);

}  // namespace

BENCHMARK_MAIN();
