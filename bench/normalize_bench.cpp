// Throughput of the two normalizers on one text file: normalize_chars with the tokenizer's fixed
// settings against normalize_by_level (medium), and what the NFC step of normalize_with_config
// costs against one bare utf8proc call per text. Usage: normalize_bench TEXT_FILE [RUNS]
// The file's blank lines and '#' lines are skipped, as the Python benchmarks skip them.
// Output lines: "<name> input=<whole|lines> bytes=<n> best_mb_per_s=<x>"; the best run is the
// figure least disturbed by other work on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "text/encoder.hpp"
#include "text/normalizer.hpp"

namespace {

using quarnelith::NormalizerConfig;

std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// Best seconds of one pass of op over every text, over `runs` passes.
template <typename Op>
double best_seconds(const std::vector<std::string>& texts, int runs, Op op) {
  double best = 1e300;
  size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) sink += op(text).size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  if (sink == 1) std::puts("");  // keeps the results alive
  return best;
}

// The bare library call a Unicode form step cannot avoid: one utf8proc_map per text.
std::string utf8proc_nfc(const std::string& text) {
  utf8proc_uint8_t* raw = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &raw,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string out(reinterpret_cast<const char*>(raw), n > 0 ? static_cast<size_t>(n) : 0);
  std::free(raw);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEXT_FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::vector<std::string> lines = read_lines(argv[1]);
  if (lines.empty()) {
    std::fprintf(stderr, "no text in %s\n", argv[1]);
    return 1;
  }
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  joined.pop_back();
  const std::vector<std::string> whole{joined};

  NormalizerConfig tokenizer;  // the tokenizer's fixed settings
  tokenizer.remove_tatweel = true;
  tokenizer.control_chars = quarnelith::ControlCharMode::kRemove;
  const quarnelith::Normalizer chars(tokenizer);
  NormalizerConfig with_nfc = tokenizer;
  with_nfc.unicode_form = quarnelith::UnicodeForm::kNfc;
  const quarnelith::Normalizer nfc(with_nfc);

  struct Row {
    const char* name;
    std::string (*op)(const std::string&);
  };
  static const quarnelith::Normalizer* chars_ptr = &chars;
  static const quarnelith::Normalizer* nfc_ptr = &nfc;
  const Row rows[] = {
      {"normalize_by_level_medium",
       [](const std::string& t) {
         return quarnelith::normalize_by_level(t, quarnelith::NormalizationLevel::kMedium);
       }},
      {"normalize_chars_tokenizer",
       [](const std::string& t) { return quarnelith::normalize_chars(*chars_ptr, t); }},
      {"utf8proc_nfc_then_normalize_chars",
       [](const std::string& t) { return quarnelith::normalize_chars(*chars_ptr, utf8proc_nfc(t)); }},
      {"normalize_with_config_nfc",
       [](const std::string& t) { return quarnelith::normalize_with_config(*nfc_ptr, t); }},
  };
  for (const auto& [label, texts] : {std::pair{"whole", &whole}, std::pair{"lines", &lines}}) {
    const double mb = static_cast<double>(joined.size()) / 1e6;
    for (const Row& row : rows) {
      const double seconds = best_seconds(*texts, runs, row.op);
      std::printf("%s input=%s bytes=%zu best_mb_per_s=%.1f\n", row.name, label, joined.size(),
                  mb / seconds);
    }
  }
  return 0;
}
