#pragma once

#include <set>
#include <string>

namespace Utils {

// Adds the maximal runs of non-delimiter characters of text to out (each
// character of delimiters is a delimiter; pieces are not trimmed; out is not
// cleared). An empty delimiter string makes the whole text one piece.
void splitToSet(const std::string& text, const std::string& delimiters, std::set<std::string>& out);

} // namespace Utils
