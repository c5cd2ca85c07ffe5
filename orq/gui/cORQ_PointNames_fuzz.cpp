// Fuzz target of the point-names file reader of the coded-target sheets.
#include "cORQ_CodeMaker.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const auto names = cORQ_CodeMaker::ReadPointNames(buffer);
    for (const auto& [number, name] : names)
        (void)cORQ_CodeMaker::EscapePostScript(name);
    return 0;
}
