// Suggestions for a mistyped name: the nearest valid ones.
#pragma once

#include <string>
#include <vector>

namespace host {

// The names nearest to word by edits (letters added, dropped, changed or
// swapped, case ignored), close enough to be a slip: " (did you mean "a"?)"
// or " (did you mean "a" or "b"?)", or "" when none is.
std::string didYouMean(const std::string &word, const std::vector<std::string> &names);

} // namespace host
