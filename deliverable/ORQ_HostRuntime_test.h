// The runtime folder of a host test's Qt application. Qt keeps it in
// XDG_RUNTIME_DIR and, where that is not set, says so on the test's output
// ("XDG_RUNTIME_DIR not set") and makes one under TMPDIR; a host test gives
// it a folder of its own (mode 0700, as Qt asks), which lasts as long as the
// process and its application do. Child processes inherit it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace OrqHostRuntime {

inline void UseOwnRuntimeFolder()
{
    static QTemporaryDir runtime;
    if (runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

} // namespace OrqHostRuntime
