// MorfMap: a morpheme map, from morpheme to its Private-Use-Area string, kept in the order the
// entries were given: a Python dict's order, a map file's member order. Assigning to a morpheme
// that is present replaces its value in place and keeps its first position, as a dict does.
// Writers write that order, so a map read back from a file holds the same sequence; where
// several morphemes share a value, the decoder keeps the one given last, before and after any
// save and load. Its size is the morpheme count reported to users.
#pragma once

#include <string>

#include "common/ordered_map.hpp"

namespace quarnelith {

using MorfMap = OrderedMap<std::string, std::string>;

}  // namespace quarnelith
