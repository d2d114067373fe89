// Runs the usage scan over a generated corpus in the phases a user meets:
// cold (no parse cache), warm in the same process, warm after a restart (the
// cache file only), after appending to 1% of the transcripts and after
// deleting 10% of them; prints time, bytes read, records and peak memory of
// each phase. Then it times a plain baseline of our own over the Claude Code
// part (one thread, whole-file reads, a full JSON parse of every line, de-dup
// by message and request id, as a straightforward tool does) and checks that
// both agree exactly on the per-day token totals.
//
//   usage_scan_bench [--size S|M|L | --mb N] [--corpus DIR] [--keep]
//                    [--no-baseline] [--check] [--seed N]
//                    [--generate-only] [--plain-read] [--utf8-only] [--cold-only]
//
// S is about 20 MB, M 500 MB, L 3 GB. Without --corpus the corpus goes to a
// fresh folder under TMPDIR (removed afterwards unless --keep); with --corpus
// an existing corpus there is reused. --check only generates (small sizes),
// compares and exits non-zero on any difference. --generate-only stops after
// the corpus is there; --plain-read then times one thread reading every
// transcript file once (the floor a scan is measured against) and prints it
// as one JSON line. --utf8-only generates no Claude Code line that is not valid
// UTF-8. --cold-only runs the cold phase alone (for a profiler).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "usage_corpus.h"
#include "usage_stats/dashboard.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/readers.h"
#include "usage_stats/scan_cache.h"
#include "usage_stats/usage_stats.h"
#include "usage_stats/walks.h"

namespace fs = std::filesystem;
using namespace lumenhold;
using Clock = std::chrono::steady_clock;

namespace {

// Token sums of one day. PerDay keys them by whole days since 1970-01-01 in UTC; the defaulted
// equality compares all four sums exactly, which is what the agreement check rests on.
struct DayTotals {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
  bool operator==(const DayTotals&) const = default;
};
using PerDay = std::map<std::int64_t, DayTotals>;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// VmHWM is the kernel's high-water mark of resident memory, in kB. `rfind` at position 0 is a
// starts-with test, and strtoull skips the blanks after the 6-character label. Without such a line
// the result is 0.
std::uint64_t peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// CPU time of the whole process (every thread), user and system.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Seconds count 1000 ms and microseconds a thousandth of one: 1 s and 500,000 us give 1500 ms.
  // With several threads busy the result can exceed the wall time beside it.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Writing 5 to clear_refs sets the high-water mark back to the current resident size. Without it
// each phase would report the highest peak of any phase before it.
void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::vector<fs::path> claude_files(const fs::path& home) {
  std::vector<fs::path> out;
  const fs::path root = home / ".claude/projects";
  // With the error_code overloads a missing projects folder gives an empty list, and an error
  // during the walk ends it early instead of throwing.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".jsonl") out.push_back(it->path());
  // Directory order is unspecified. Sorting fixes which copy of a repeated message the baseline
  // meets first, and lets one seed shuffle the list the same way on each run over the same corpus.
  std::sort(out.begin(), out.end());
  return out;
}

// The baseline: what a plain implementation of the same report does.
PerDay baseline_per_day(const std::vector<fs::path>& files) {
  PerDay days;
  // Shared by all files, because a resumed session repeats messages of another file; a set per
  // file would count those twice.
  std::unordered_set<std::string> seen;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      // The last line may lack its line feed; its end is then the end of the text, and `start`
      // moves past it and ends the loop.
      if (nl == std::string::npos) nl = text.size();
      const std::string_view line(text.data() + start, nl - start);
      start = nl + 1;
      // With exceptions turned off, a broken or non-UTF-8 line comes back as a discarded value and
      // is skipped by the next test.
      const auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
      if (j.is_discarded() || !j.is_object() || j.value("type", "") != "assistant") continue;
      const auto msg = j.find("message");
      if (msg == j.end() || !msg->is_object() || !msg->contains("usage") ||
          !(*msg)["usage"].is_object())
        continue;
      const auto ts = j.find("timestamp");
      if (ts == j.end() || !ts->is_string()) continue;
      const auto t = usage_stats::parse_timestamp_seconds(ts->get<std::string>());
      if (!t) continue;
      const std::string id = msg->value("id", "") + ":" + j.value("requestId", "");
      // The key is claimed only after the checks above have passed, so a line without usage or a
      // readable timestamp cannot shadow a later complete one with the same ids. The first
      // complete line wins and later ones add nothing.
      if (!seen.insert(id).second) continue;
      const auto& u = (*msg)["usage"];
      // Rounds down for times before 1970 too, where plain division rounds towards zero: -1 gives
      // (-1 - 86399) / 86400 = -1, the day before the epoch, not day 0. engine_per_day uses the
      // same formula, so the keys of both match.
      DayTotals& d = days[*t >= 0 ? *t / 86400 : (*t - 86399) / 86400];
      // The type of the default picks the type of the result, so `0ull` keeps the count in 64
      // unsigned bits; a missing field adds nothing.
      d.input += u.value("input_tokens", 0ull);
      d.output += u.value("output_tokens", 0ull);
      d.cache_read += u.value("cache_read_input_tokens", 0ull);
      d.cache_creation += u.value("cache_creation_input_tokens", 0ull);
    }
  }
  return days;
}

// Sums the scan's requests into the same form as the baseline. Other tools' requests are left out
// since the baseline reads Claude Code files alone, and de-duplication is not repeated here: each
// entry of `requests` is added as it stands.
PerDay engine_per_day(const usage_stats::PricedUsage& usage) {
  PerDay days;
  for (const auto& p : usage.requests) {
    const auto& r = *p.record;
    if (r.app != "claude") continue;
    const std::int64_t t = r.created_at;
    DayTotals& d = days[t >= 0 ? t / 86400 : (t - 86399) / 86400];
    d.input += r.input_tokens;
    d.output += r.output_tokens;
    d.cache_read += r.cache_read_tokens;
    d.cache_creation += r.cache_creation_tokens;
  }
  return days;
}

// The dashboard's `daily` of the Claude Code requests at UTC, as per-day totals.
PerDay dashboard_per_day(const foundation::OrderedJson& doc) {
  PerDay days;
  for (const auto& point : doc["daily"]) {
    const std::string date = point["date"].get<std::string>();
    // Cuts a YYYY-MM-DD date at fixed offsets: "2025-09-29" gives 2025, 9 and 29. The day number
    // has to count from the same epoch as the keys of the other two maps, or no day would match.
    const std::int64_t day =
        usage_stats::days_from_civil(std::stoll(date.substr(0, 4)), std::stoll(date.substr(5, 2)),
                                     std::stoll(date.substr(8, 2)));
    // Assigns where the other two functions add, so it relies on one point per date in `daily`.
    days[day] = {point["inputTokens"].get<std::uint64_t>(),
                 point["outputTokens"].get<std::uint64_t>(),
                 point["cacheReadTokens"].get<std::uint64_t>(),
                 point["cacheCreationTokens"].get<std::uint64_t>()};
  }
  return days;
}

// Restricts the dashboard to Claude Code with a time offset of 0 minutes. Any other offset would
// move requests near midnight to a neighbouring day and break the comparison with the UTC days of
// the baseline.
const usage_stats::DashboardQuery kClaudeAtUtc{{}, {}, "claude", {}, 0};

// Runs one dashboard query as a phase and prints its row in the table of run_phase. The read,
// records and errors columns stay blank, as they are not measured here. A failed query ends the
// program with status 2, which keeps it apart from a disagreement, status 1.
foundation::OrderedJson timed_dashboard(const char* name, const fs::path& data_dir) {
  usage_stats::wait_for_usage_cache_write();  // the last phase's write is not this one's
  reset_peak_rss();
  const double cpu0 = cpu_ms();
  const auto t0 = Clock::now();
  auto doc = usage_stats::get_usage_dashboard(data_dir, kClaudeAtUtc);
  const double ms = ms_since(t0);
  const double cpu = cpu_ms() - cpu0;
  if (!doc) {
    std::printf("%s: %s\n", name, doc.error().c_str());
    std::exit(2);
  }
  std::printf("%-28s %10.1f %10.1f %10s %10s %10zu %10s %12.1f\n", name, ms, cpu, "", "",
              static_cast<std::size_t>((*doc)["summary"]["totalRequests"].get<std::uint64_t>()), "",
              static_cast<double>(peak_rss_kb()) / 1024);
  return std::move(doc).value();
}

bool compare(const PerDay& ours, const PerDay& base) {
  if (ours == base) {
    std::printf("agreement: %zu days, input/output/cache-read/cache-creation equal on every day\n",
                ours.size());
    return true;
  }
  std::printf("DISAGREEMENT: %zu days (ours) vs %zu days (baseline)\n", ours.size(), base.size());
  // Walks the baseline's days and prints those that differ. A day missing from `ours` reads as
  // four zeros, so it shows up as well.
  for (const auto& [day, b] : base) {
    const auto it = ours.find(day);
    const DayTotals o = it == ours.end() ? DayTotals{} : it->second;
    if (!(o == b))
      std::printf("  day %lld: ours %llu/%llu/%llu/%llu baseline %llu/%llu/%llu/%llu\n",
                  static_cast<long long>(day), (unsigned long long)o.input,
                  (unsigned long long)o.output, (unsigned long long)o.cache_read,
                  (unsigned long long)o.cache_creation, (unsigned long long)b.input,
                  (unsigned long long)b.output, (unsigned long long)b.cache_read,
                  (unsigned long long)b.cache_creation);
  }
  return false;
}

// Times one scan and prints its row. The result is returned so that the caller can reuse the
// records of that very run, as main does with the cold one. A failed scan ends the program with
// status 2.
std::shared_ptr<const usage_stats::PricedUsage> run_phase(const char* name,
                                                          const fs::path& data_dir) {
  // The cache is written in the background after a scan. Waiting here, before the clocks start,
  // keeps the previous phase's write out of this one's time and lets a restarted phase find the
  // finished file.
  usage_stats::wait_for_usage_cache_write();
  reset_peak_rss();
  // The counter runs on for the whole process, so a phase's own reading is the difference of two
  // samples.
  const std::uint64_t bytes_before = usage_stats::internal::transcript_bytes_read().load();
  const double cpu0 = cpu_ms();
  const auto t0 = Clock::now();
  auto usage = usage_stats::priced_usage_requests(data_dir);
  const double ms = ms_since(t0);
  const double cpu = cpu_ms() - cpu0;
  if (!usage) {
    std::printf("%s: %s\n", name, usage.error().c_str());
    std::exit(2);
  }
  const double mb =
      static_cast<double>(usage_stats::internal::transcript_bytes_read().load() - bytes_before) /
      1e6;
  const auto& u = **usage;
  std::printf("%-28s %10.1f %10.1f %10.1f %10zu %10zu %10zu %12.1f\n", name, ms, cpu, mb,
              u.scan.records.size(), u.requests.size(), u.scan.parse_errors.size(),
              static_cast<double>(peak_rss_kb()) / 1024);
  return std::move(usage).value();
}

}  // namespace

// Goes from arguments to corpus to phases to comparison. The exit status is 0 on agreement or when
// nothing was compared, 1 on a difference and 2 for bad arguments, a folder that cannot be made or
// a failed scan.
int main(int argc, char** argv) {
  std::uint64_t mb = 20;
  fs::path corpus;
  bool keep = false, baseline = true, check = false, generate_only = false, plain_read = false,
       utf8_only = false, cold_only = false;
  std::uint64_t seed = 42;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and advances `i`, so the loop does not read the value as an
    // option. At the end of the list it returns an empty string and leaves `i` alone.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--size") {
      const std::string s = next();
      // Every value other than L and M, a mistyped one included, means 20 MB.
      mb = s == "L" ? 3000 : s == "M" ? 500 : 20;
    } else if (a == "--mb") {
      mb = std::strtoull(next().c_str(), nullptr, 10);
    } else if (a == "--corpus") {
      corpus = next();
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--no-baseline") {
      baseline = false;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--cold-only") {
      cold_only = true;
    } else if (a == "--utf8-only") {
      utf8_only = true;
    } else if (a == "--generate-only") {
      generate_only = true;
    } else if (a == "--plain-read") {
      // Reading is an addition to generating only, so both flags are set and the folder
      // requirement below covers this option too.
      generate_only = true;
      plain_read = true;
    } else if (a == "--seed") {
      seed = std::strtoull(next().c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // Has to be taken before `corpus` is filled with the temporary folder, since it later decides
  // whether the folder may be deleted.
  const bool own_folder = corpus.empty();
  // The generate-only path returns without any clean-up and its result is meant to be used later,
  // so it needs a folder the caller chose.
  if (generate_only && own_folder) {
    std::fprintf(stderr, "--generate-only and --plain-read need --corpus DIR\n");
    return 2;
  }
  if (own_folder) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumenhold-usage-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      return 2;
    }
    corpus = templ;
  }
  const fs::path home = corpus / "home";
  const fs::path data_dir = corpus / "data";
  fs::create_directories(data_dir);
  // A cache file left by an earlier run on the same corpus would turn the cold phase into a warm
  // one.
  fs::remove(data_dir / usage_stats::kUsageCacheFileName);

  lumenhold::bench::CorpusStats stats;
  const auto g0 = Clock::now();
  // The .claude folder alone marks a corpus as present. When it exists, the size, the seed and
  // --utf8-only no longer affect what is in the corpus.
  if (!fs::exists(home / ".claude")) {
    stats = lumenhold::bench::generate_usage_corpus(home, mb * 1'000'000, seed, !utf8_only);
    std::printf("corpus: generated %.1f MB in %llu files under %s in %.1f s\n",
                static_cast<double>(stats.bytes) / 1e6, (unsigned long long)stats.files,
                corpus.c_str(), ms_since(g0) / 1000);
  } else {
    std::printf("corpus: reusing %s\n", corpus.c_str());
  }
  if (generate_only) {
    if (plain_read) {
      ::setenv("HOME", (corpus / "home").c_str(), 1);
      // The list is complete before the clock starts, so the measured time covers opening and
      // reading but not the directory walk. A tool without a folder adds nothing, and the next
      // constructor call clears `ec` again.
      std::vector<fs::path> files;
      std::error_code ec;
      for (const char* tool : {".claude", ".gemini", ".grok", ".codex"})
        for (auto it = fs::recursive_directory_iterator(home / tool, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
          if (it->is_regular_file()) files.push_back(it->path());
      std::vector<char> buf(1 << 20);
      std::uint64_t total = 0;
      const auto t0 = Clock::now();
      for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(n);
        ::close(fd);
      }
      const double plain_ms = ms_since(t0);
      // Each reader on one thread over its own files: where a cold scan's time goes.
      auto timed = [](const usage_stats::PathList& list, auto parse) {
        const auto start = Clock::now();
        for (const auto& f : list) (void)parse(f);
        return ms_since(start);
      };
      const double claude_ms =
          timed(usage_stats::list_claude_transcripts(), usage_stats::parse_claude_transcript);
      const double codex_ms =
          timed(usage_stats::list_codex_rollouts(), usage_stats::parse_codex_rollout);
      const double gemini_ms =
          timed(usage_stats::list_gemini_chats(), usage_stats::parse_gemini_chat);
      const double grok_ms =
          timed(usage_stats::list_grok_update_logs(), usage_stats::parse_grok_update_log);
      std::printf(
          "{\"plainReadMs\":%.1f,\"bytes\":%llu,\"files\":%zu,\"readerMs\":{\"claude\":%.1f,"
          "\"codex\":%.1f,\"gemini\":%.1f,\"grok\":%.1f}}\n",
          plain_ms, (unsigned long long)total, files.size(), claude_ms, codex_ms, gemini_ms,
          grok_ms);
    }
    return 0;
  }
  ::setenv("HOME", home.c_str(), 1);
  const std::vector<fs::path> claude = claude_files(home);

  std::printf("%-28s %10s %10s %10s %10s %10s %10s %12s\n", "phase", "ms", "cpu ms", "read MB",
              "records", "requests", "errors", "peak RSS MB");
  // Drops what the process remembers. Together with the cache file removed above, the first phase
  // starts with neither kind of cache.
  usage_stats::reset_usage_state_for_tests();
  auto cold = run_phase("cold (no cache)", data_dir);
  if (cold_only) {
    // The background write goes into the folder that is about to be deleted, so it has to finish
    // first.
    usage_stats::wait_for_usage_cache_write();
    if (own_folder && !keep) fs::remove_all(corpus);
    return 0;
  }
  const PerDay ours = engine_per_day(*cold);
  bool agree = true;
  if (check) {
    const PerDay base = baseline_per_day(claude);
    agree = compare(ours, base);
    // Runs after the cold phase and so on warm state. Its daily totals go through the dashboard's
    // own grouping, which makes this a second check against the same baseline.
    const PerDay daily = dashboard_per_day(timed_dashboard("dashboard (warm)", data_dir));
    // Has no line feed: the verdict printed by `compare` completes the line.
    std::printf("dashboard daily, claude, tzOffsetMinutes 0: ");
    // `compare` stands on the left so that it runs, and prints its differences, even when the
    // first check has failed.
    agree = compare(daily, base) && agree;
  } else {
    usage_stats::reset_usage_state_for_tests();
    fs::remove(data_dir / usage_stats::kUsageCacheFileName);
    timed_dashboard("dashboard cold (no cache)", data_dir);
    timed_dashboard("dashboard warm", data_dir);
    // A cold scan timed without a table row, for the summary at the end. It also leaves the state
    // that the "same process" phase below needs, and it is taken before any transcript is appended
    // to or deleted.
    const double cold_ms = [&] {
      usage_stats::reset_usage_state_for_tests();
      fs::remove(data_dir / usage_stats::kUsageCacheFileName);
      const auto t0 = Clock::now();
      (void)usage_stats::priced_usage_requests(data_dir);
      return ms_since(t0);
    }();
    run_phase("warm, same process", data_dir);
    // Clears the memory of the process but leaves the cache file, which is the situation after a
    // restart.
    usage_stats::reset_usage_state_for_tests();
    run_phase("warm after restart", data_dir);
    run_phase("warm again", data_dir);
    std::mt19937_64 pick(seed);
    std::vector<fs::path> order = claude;
    std::shuffle(order.begin(), order.end(), pick);
    // At least one file, so small corpora still exercise the phase: 250 files give 2, 40 files
    // give 1.
    const std::size_t one_percent = std::max<std::size_t>(1, order.size() / 100);
    for (std::size_t k = 0; k < one_percent; ++k)
      lumenhold::bench::append_claude_turn(order[k], seed + k);
    run_phase("after appending to 1%", data_dir);
    const std::size_t ten_percent = std::max<std::size_t>(1, order.size() / 10);
    // Deletes from the back of the shuffled list while the appends went to its front. With 200
    // files the appends touch entries 0 and 1 and the deletions 180 to 199. Both change the corpus
    // itself, so a --corpus folder stays changed for the next run.
    for (std::size_t k = 0; k < ten_percent; ++k) fs::remove(order[order.size() - 1 - k]);
    run_phase("after deleting 10%", data_dir);
    std::error_code ec;
    std::printf(
        "cache file: %.1f MB\n",
        static_cast<double>(fs::file_size(data_dir / usage_stats::kUsageCacheFileName, ec)) / 1e6);

    if (baseline) {
      // Reference passes over the Claude Code files as they are now.
      const std::vector<fs::path> now = claude_files(home);
      std::vector<char> buf(1 << 20);
      std::uint64_t total = 0;
      auto t0 = Clock::now();
      for (const auto& f : now) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(n);
        ::close(fd);
      }
      const double read_ms = ms_since(t0);
      t0 = Clock::now();
      std::uint64_t hits = 0;
      for (const auto& f : now) {
        (void)usage_stats::internal::for_each_line(f, [&](std::string_view line) {
          // Adds 0 or 1 per line, so this counts lines that contain the text and not its
          // occurrences. The pass shows what splitting and searching cost without any JSON
          // parsing.
          hits += line.find("\"usage\"") != std::string_view::npos;
        });
      }
      const double substring_ms = ms_since(t0);
      t0 = Clock::now();
      std::size_t reader_records = 0;
      for (const auto& f : now) {
        auto r = usage_stats::parse_claude_transcript(f);
        // A file that fails to parse adds no records, but its time still counts.
        if (r) reader_records += r->size();
      }
      const double reader_ms = ms_since(t0);
      t0 = Clock::now();
      const PerDay base = baseline_per_day(now);
      const double base_ms = ms_since(t0);
      std::printf(
          "claude code files now: %zu, %.1f MB; plain read %.1f ms, substring pass %.1f ms (1 "
          "thread, %llu hits)\n",
          now.size(), static_cast<double>(total) / 1e6, read_ms, substring_ms,
          (unsigned long long)hits);
      std::printf(
          "baseline (1 thread, whole files, full JSON parse per line, claude code only): %.1f ms\n",
          base_ms);
      std::printf(
          "our claude code reader on the same files (1 thread): %.1f ms, %zu records, %.1fx faster "
          "than the baseline\n",
          reader_ms, reader_records, base_ms / reader_ms);
      std::printf(
          "cold scan of the whole corpus (all four tools, all threads): %.1f ms, %.1fx faster than "
          "the baseline\n",
          cold_ms, base_ms / cold_ms);
      // The totals of the cold phase no longer fit the edited files, so the engine scans once more
      // and is compared with the baseline of the same files.
      usage_stats::reset_usage_state_for_tests();
      auto fresh = usage_stats::priced_usage_requests(data_dir);
      // A failed scan counts as a disagreement and leads to exit status 1.
      agree = fresh && compare(engine_per_day(**fresh), base);
    }
  }
  // A folder given with --corpus is never deleted, whether or not --keep is set.
  if (own_folder && !keep) fs::remove_all(corpus);
  return agree ? 0 : 1;
}
