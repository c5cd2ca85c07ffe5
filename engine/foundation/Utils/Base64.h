#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// Standard Base64 (RFC 4648 alphabet, '=' padding).
std::string base64Encode(const uint8_t* bytes, size_t length);
// Stops at '=' or at the first character outside the alphabet.
std::string base64Decode(const std::string& text);
// True when every byte is a letter, a digit, '+', '/' or '='; true when empty.
bool isBase64(const uint8_t* bytes, size_t count);

} // namespace Utils
