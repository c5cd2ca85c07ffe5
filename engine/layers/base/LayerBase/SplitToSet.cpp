#include "LayerBase/SplitToSet.h"

namespace Utils {

void splitToSet(const std::string& text, const std::string& delimiters, std::set<std::string>& out)
{
    std::string::size_type start = text.find_first_not_of(delimiters);
    std::string::size_type end = start == std::string::npos ? std::string::npos : text.find_first_of(delimiters, start);
    while (end != std::string::npos || start != std::string::npos) {
        out.insert(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? std::string::npos : text.find_first_not_of(delimiters, end);
        end = start == std::string::npos ? std::string::npos : text.find_first_of(delimiters, start);
    }
}

} // namespace Utils
