#pragma once

#include <QString>

// Copies the text into a caller's wide-character buffer of `capacity`
// characters: truncated to capacity - 1 characters and always terminated.
// Nothing for a null buffer or a capacity of 0. True when nothing was cut.
inline bool gORQ_CopyText(const QString& text, wchar_t* buffer, unsigned capacity)
{
    if (!buffer || capacity == 0)
        return false;
    const std::wstring wide = text.toStdWString();
    const std::size_t n = wide.size() < capacity - 1 ? wide.size() : std::size_t(capacity - 1);
    wide.copy(buffer, n);
    buffer[n] = L'\0';
    return n == wide.size();
}

// A terminated wide string as QString; empty for null.
inline QString gORQ_FromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}
