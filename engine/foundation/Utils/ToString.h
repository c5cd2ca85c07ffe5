#pragma once

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace Tarv {
namespace Utils {

// A number as tile box and service request texts write it: the default
// floating-point format of a text stream with up to 24 significant digits,
// independent of the process locale.
inline std::string toString(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(24) << value;
    return out.str();
}

} // namespace Utils
} // namespace Tarv
