// MorfMap: a morpheme map, from morpheme to its Private-Use-Area string. Iteration order is
// unspecified; its size is the morpheme count reported to users.
#pragma once

#include <string>
#include <unordered_map>

namespace quarnelith {

using MorfMap = std::unordered_map<std::string, std::string>;

}  // namespace quarnelith
