// Throughput of the grapheme cluster iterator and the cost of the encoder's full road.
// Usage: text_pipeline_bench MORF_MAP_JSON RUNS FILE...
// For each file (read whole; blank lines and '#' lines dropped, as the corpus notes ask):
//   "<name> clusters bytes=<n> clusters=<n> best_mb_per_s=<x> best_clusters_per_s=<x>"
//   "<name> encode lines=<n> spans=<n> plain_mb_per_s=<x> full_mb_per_s=<x> ratio=<x>"
// where plain is encode_text with the default settings and full is encode_full with every setting
// on (protect URLs, e-mails and paths, emoji kept, control characters stripped), line by line,
// with the same map; spans counts the protected spans found. Best of RUNS for every figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "json/json_maps.hpp"
#include "text/encoder.hpp"
#include "text/graphemes.hpp"
#include "text/patterns.hpp"
#include "text/pipeline.hpp"

namespace {

using namespace quarnelith;

std::vector<std::string> content_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// The best wall time of fn over runs calls, in seconds, after one untimed call (the first file's
// first pass ran up to 1.5x slower than the rest: caches and clock still cold).
template <typename Fn>
double best_seconds(int runs, Fn fn) {
  fn();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                              .count());
  }
  return best;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MORF_MAP_JSON RUNS FILE...\n", argv[0]);
    return 2;
  }
  auto map_text = read_text_file(argv[1]);
  if (!map_text) {
    std::fprintf(stderr, "%s: %s\n", argv[1], map_text.error().text().c_str());
    return 1;
  }
  auto map = parse_morf_map_json(*map_text);
  if (!map) {
    std::fprintf(stderr, "%s: %s\n", argv[1], map.error().text().c_str());
    return 1;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  const Encoder plain = build_encoder(*map, NormalizationLevel::kMedium);
  Encoder full = plain;
  full.config.protect_urls = full.config.protect_emails = full.config.protect_paths = true;
  full.config.preserve_emoji = true;
  full.config.strip_control_chars = true;

  for (int f = 3; f < argc; ++f) {
    auto raw = read_text_file(argv[f]);
    if (!raw) {
      std::fprintf(stderr, "%s: %s\n", argv[f], raw.error().text().c_str());
      return 1;
    }
    const std::vector<std::string> lines = content_lines(*raw);
    std::string text;
    for (const auto& line : lines) (text += line) += '\n';
    const double mb = static_cast<double>(text.size()) / 1e6;

    size_t clusters = 0;
    const double cluster_s = best_seconds(runs, [&] {
      size_t n = 0;
      for (std::string_view c : GraphemeClusters(text)) n += !c.empty();
      clusters = n;
    });
    std::printf("%s clusters bytes=%zu clusters=%zu best_mb_per_s=%.1f best_clusters_per_s=%.3g\n",
                base_name(argv[f]), text.size(), clusters, mb / cluster_s,
                static_cast<double>(clusters) / cluster_s);

    size_t sink = 0, spans = 0;
    for (const auto& line : lines) {
      Protector protector;
      protector.protect_urls = protector.protect_emails = protector.protect_paths = true;
      protect_spans(protector, line);
      spans += protector.next_index;
    }
    const double plain_s = best_seconds(runs, [&] {
      for (const auto& line : lines) sink += encode_text(plain, line).size();
    });
    const double full_s = best_seconds(runs, [&] {
      for (const auto& line : lines) sink += encode_full(full, line)->size();
    });
    std::printf("%s encode lines=%zu spans=%zu plain_mb_per_s=%.1f full_mb_per_s=%.1f ratio=%.2f\n",
                base_name(argv[f]), lines.size(), spans, mb / plain_s, mb / full_s,
                full_s / plain_s);
    if (sink == 1) std::puts("");  // keeps the work observable
  }
  return 0;
}
