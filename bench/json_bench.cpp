// Parses vocab.json and merges.json files repeatedly with the typed readers and prints the
// throughput. Usage: json_bench VOCAB_JSON MERGES_JSON [RUNS]
// Output lines: "<name> bytes=<n> runs=<n> entries=<n> best_mb_per_s=<x> mean_mb_per_s=<x>";
// the best run is the figure least disturbed by other work on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tokenizer/directory_json.hpp"

namespace {

bool read_whole(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = std::move(s).str();
  return true;
}

// Runs parse `runs` times on text; returns false (after printing) when it fails.
template <typename Parse>
bool measure(const char* name, const std::string& text, int runs, Parse parse) {
  size_t entries = 0;
  double best = 1e300, total = 0;
  for (int i = 0; i < runs; ++i) {
    // The result is destroyed inside the timed region, as a caller's would be eventually.
    const auto start = std::chrono::steady_clock::now();
    {
      auto result = parse(text);
      if (!result) {
        std::fprintf(stderr, "%s: %s\n", name, result.error().text().c_str());
        return false;
      }
      entries = result->size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%s bytes=%zu runs=%d entries=%zu best_mb_per_s=%.1f mean_mb_per_s=%.1f\n", name,
              text.size(), runs, entries, mb / best, mb * runs / total);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VOCAB_JSON MERGES_JSON [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  std::string vocab, merges;
  if (!read_whole(argv[1], vocab) || !read_whole(argv[2], merges)) {
    std::fprintf(stderr, "cannot read the input files\n");
    return 1;
  }
  using namespace quarnelith;
  const bool ok = measure("vocab.json", vocab, runs, parse_vocab_json) &&
                  measure("merges.json", merges, runs, parse_merges_json);
  return ok ? 0 : 1;
}
