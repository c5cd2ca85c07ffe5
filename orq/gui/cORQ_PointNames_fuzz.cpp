// Fuzz target of the point-names file reader of the coded-target sheets.
#include "cORQ_CodeMaker.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    int undecoded = -1;
    const auto names = cORQ_CodeMaker::ReadPointNames(buffer, &undecoded);
    if (undecoded < 0)
        abort();
    for (const auto& [number, name] : names) {
        // Every line end ends a line: no name holds one.
        if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
            abort();
        (void)cORQ_CodeMaker::EscapePostScript(name);
    }
    return 0;
}
