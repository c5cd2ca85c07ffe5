// Fuzz target of the theme-file and custom.ini reader.
#include "cORQ_IniFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cORQ_IniFile ini;
    const char* begin = reinterpret_cast<const char*>(data);
    ini.Parse(begin, begin + size);
    (void)ini.Value(QStringLiteral("Icons"), QStringLiteral("Ok"));
    (void)ini.BoolValue(QStringLiteral("GUI"), QStringLiteral("ShowPushButtonText"), false);
    return 0;
}
