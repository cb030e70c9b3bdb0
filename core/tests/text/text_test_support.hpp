// Small helpers shared by the text tests.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "text/encoder.hpp"

namespace quarnelith::test_support {

inline constexpr NormalizationLevel kLevels[] = {
    NormalizationLevel::kLight, NormalizationLevel::kMedium, NormalizationLevel::kAggressive};

// UTF-8 of a sequence of code points, so cases can be written as U"..." literals.
inline std::string u8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace quarnelith::test_support
