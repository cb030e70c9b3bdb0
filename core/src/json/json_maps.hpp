// The typed JSON reader and writer of the plain morpheme map (an object of strings), and the
// conversion of a JSON error into CoreError::json. The reader takes the whole text: one value,
// white space around it, nothing else; a name that occurs twice keeps its last value. Failures
// are JsonError (message and position); callers wrap them in the CoreError variant their
// operation uses. All functions are pure; results are new values owned by the caller.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/morf_map.hpp"
#include "json/json.hpp"

namespace quarnelith {

// CoreError::json of the error's text, the form tokenizer-directory parse failures take.
CoreError to_json_core_error(const JsonError& error);

// A JSON object whose members all have string values. Strings must be valid UTF-8 ("invalid
// unicode code point" otherwise), so the text may be raw bytes. Other failures: the syntax
// errors, "invalid type: {found}, expected a map" for another top-level value, "invalid type:
// {found}, expected a string" for a member value, "trailing characters".
JsonResult<MorfMap> parse_morf_map_json(std::string_view text);
// {"key":"value",...} in the map's iteration order, no white space; "{}" when empty.
std::string write_morf_map_json_compact(const MorfMap& map);

}  // namespace quarnelith
