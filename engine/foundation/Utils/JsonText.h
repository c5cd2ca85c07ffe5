#pragma once

#include <string>

namespace Utils {

// Appends text as a JSON string literal (quotes, escapes and control
// characters as \uXXXX), for the few JSON texts built by hand.
void appendJsonString(std::string& out, const std::string& text);

inline std::string jsonString(const std::string& text)
{
    std::string out;
    appendJsonString(out, text);
    return out;
}

} // namespace Utils
