// MergeRule: one merge of the byte-level BPE tokenizer. The byte strings hold arbitrary bytes,
// not necessarily UTF-8. A plain value; copies are independent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quarnelith {

struct MergeRule {
  std::pair<std::string, std::string> pair;  // the left and the right symbol's bytes
  std::string result;                        // the merged symbol's bytes
  uint32_t rank = 0;                         // priority: a lower rank merges first

  friend bool operator==(const MergeRule&, const MergeRule&) = default;
};

}  // namespace quarnelith
