// Builds merge rules and a text from the input and checks the fast merge loop against the
// per-pass scan it replaces: the same symbols, in the same order, for every input. Rules name
// symbols drawn from a small alphabet so that they fire; ranks, results and repeats are free.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tokenizer/bpe.hpp"
#include "tokenizer/bpe_reference.hpp"

namespace {

using namespace quarnelith;

// The per-pass scan is quadratic in the text and linear in the rules per pair.
constexpr size_t kMaxInput = 4096;
constexpr size_t kMaxText = 600;  // past the short-text path

std::string pick_symbol(FuzzedDataProvider& in, const std::vector<std::string>& symbols) {
  return symbols[in.ConsumeIntegralInRange<size_t>(0, symbols.size() - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  FuzzedDataProvider in(data, size);
  std::vector<std::string> symbols = {"a", "b", "\xD8", "\xA8", " "};
  std::vector<MergeRule> rules;
  // Only concatenations lets the merge split the text where no result joins two bytes.
  const bool concatenations = in.ConsumeBool();
  const size_t rule_count = in.ConsumeIntegralInRange<size_t>(0, 64);
  for (size_t k = 0; k < rule_count && in.remaining_bytes() > 0; ++k) {
    MergeRule rule;
    rule.pair = {pick_symbol(in, symbols), pick_symbol(in, symbols)};
    switch (concatenations ? 3 : in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: rule.result = pick_symbol(in, symbols); break;
      case 1: rule.result = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 3)); break;
      default: rule.result = rule.pair.first + rule.pair.second; break;
    }
    rule.rank = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                 : in.ConsumeIntegralInRange<uint32_t>(0, 16);
    rules.push_back(rule);
    symbols.push_back(rule.result);
  }
  std::string text;
  const std::string alphabet = "ab\xD8\xA8 ";
  while (in.remaining_bytes() > 0 && text.size() < kMaxText) {
    text += alphabet[in.ConsumeIntegral<uint8_t>() % alphabet.size()];
  }

  const MergeTable table = build_merge_map(rules);
  std::vector<uint32_t> ids;
  table.merge(text, ids);
  const std::vector<std::string> expected = bpe_reference(rules, text);
  if (ids.size() != expected.size()) {
    std::fprintf(stderr, "bpe_fuzz: %zu symbols, the scan gives %zu\n", ids.size(),
                 expected.size());
    std::abort();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (table.symbol(ids[i]) != expected[i]) {
      std::fprintf(stderr, "bpe_fuzz: symbol %zu differs from the scan\n", i);
      std::abort();
    }
  }
  return 0;
}
