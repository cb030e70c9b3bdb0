// clean_spacing: removes the single spaces that morpheme replacement and tokenization leave
// inside words, numbers, e-mail addresses and URLs, and trims the text.
// Thread-safe: the compiled patterns are built once, on first use, and then only read.
#pragma once

#include <string>

namespace quarnelith {

// Returns text with, in this order: runs of two or more U+0020 made one; White_Space trimmed
// from both ends (an empty result is returned at once); the U+0020 removed between an Arabic
// letter and an Arabic mark, between two marks, before '.', '?' and U+061F, between two digits
// (ASCII or Arabic-Indic), around '@', around the ':' and after the "//" of "://", and around a
// '.' followed by two or more ASCII letters that end at White_Space or at the end of the text;
// then runs of U+0020 collapsed and the ends trimmed again. Only U+0020 inside the text and
// White_Space at its ends are ever removed; tabs and line feeds inside it stay.
// Takes the text by value so that a caller done with its string can move it in.
std::string clean_spacing(std::string text);

}  // namespace quarnelith
