#pragma once

// Test support: the C library's number conversions in a decimal-comma
// locale for the life of a scope, as in a host that runs with the user's
// locale (Qt adopts it at its start). The locale is built from glibc's
// sources (the locales package) into a folder of the scope's own, removed
// when it ends; the locale of the process before it is put back.

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

class CommaNumericLocale {
public:
    CommaNumericLocale()
        : m_folder(std::filesystem::temp_directory_path() / ("comma_locale_" + std::to_string(::getpid())))
    {
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        const std::string build =
            "localedef -i de_DE -f UTF-8 " + (m_folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0 && !std::filesystem::exists(m_folder / "de_DE.UTF-8")) {
            m_why = "localedef cannot build de_DE.UTF-8 (tools/setup.sh installs the locales package)";
            return;
        }
        setenv("LOCPATH", m_folder.c_str(), 1);
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::string(std::localeconv()->decimal_point) != ",") {
            m_why = "de_DE.UTF-8 gives no decimal comma";
            return;
        }
        m_active = true;
    }
    ~CommaNumericLocale()
    {
        if (!m_previous.empty())
            std::setlocale(LC_NUMERIC, m_previous.c_str());
        unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CommaNumericLocale(const CommaNumericLocale&) = delete;
    CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

    // Whether the numbers of the C library now read and write a comma;
    // else why not.
    bool active() const { return m_active; }
    const std::string& why() const { return m_why; }

private:
    std::filesystem::path m_folder;
    std::string m_previous;
    std::string m_why;
    bool m_active = false;
};

} // namespace TestSupport
