#pragma once

#include <clocale>

#include <locale.h>

namespace Tarv {
namespace Utils {

// Holds the "C" locale for the calling thread while it lives: the C
// library's number conversions (printf's %f, %g and %e, strtod) then write
// and read a full stop also in a host that runs with a decimal comma (a Qt
// application adopts the user's locale at its start). For texts that are
// read again (commands, shaders, requests) and messages that list numbers.
class ClassicNumbers {
public:
    ClassicNumbers() : m_before(uselocale(classic())) {}
    ~ClassicNumbers() { uselocale(m_before); }
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    static locale_t classic()
    {
        // glibc's built-in object: nothing to free. Should it be missing,
        // uselocale(0) changes nothing.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }
    locale_t m_before;
};

} // namespace Utils
} // namespace Tarv
