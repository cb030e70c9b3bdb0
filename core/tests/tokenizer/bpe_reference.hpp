// The slow reference for the BPE merge loop: a direct transcription of the per-pass scan that
// the fast merge must agree with. Each pass looks at every adjacent pair, takes the rank of the
// first rule in list order that lists it, and applies the one merge of lowest rank (the
// leftmost among equal ranks), with the result of the last rule listing the pair. Quadratic in
// the text and linear in the rules per found pair: for tests and fuzzing only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/merge_rule.hpp"

namespace quarnelith {

inline std::vector<std::string> bpe_reference(const std::vector<MergeRule>& merges,
                                              std::string_view text) {
  std::map<std::pair<std::string, std::string>, std::string> merge_map;
  for (const MergeRule& rule : merges) merge_map[rule.pair] = rule.result;
  std::vector<std::string> symbols;
  for (char c : text) symbols.emplace_back(1, c);
  while (symbols.size() >= 2) {
    uint32_t best_rank = UINT32_MAX;
    size_t best = symbols.size();
    std::string merged;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto it = merge_map.find({symbols[i], symbols[i + 1]});
      if (it == merge_map.end()) continue;
      for (const MergeRule& rule : merges) {
        if (rule.pair.first == symbols[i] && rule.pair.second == symbols[i + 1]) {
          if (rule.rank < best_rank) {
            best_rank = rule.rank;
            best = i;
            merged = it->second;
          }
          break;  // only the first rule listing the pair counts
        }
      }
    }
    if (best == symbols.size()) break;
    symbols[best] = merged;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return symbols;
}

}  // namespace quarnelith
