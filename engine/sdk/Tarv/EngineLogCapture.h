#pragma once

// Collects the engine log lines written while a test runs (one capture at a
// time: it owns the engine's log callback while it lives).

#include <mutex>
#include <string>
#include <vector>

#include "Tarv/EngineLog.h"

namespace SdkTesting {

class EngineLogLines {
public:
    EngineLogLines()
    {
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        Tarv::setLogCallback(&EngineLogLines::receive);
    }
    ~EngineLogLines() { Tarv::setLogCallback(nullptr); }
    EngineLogLines(const EngineLogLines&) = delete;
    EngineLogLines& operator=(const EngineLogLines&) = delete;

    // The lines so far; read them once the engine is done writing.
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex());
        size_t n = 0;
        for (const std::string& l : lines())
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::string all() const
    {
        std::lock_guard<std::mutex> g(mutex());
        std::string out;
        for (const std::string& l : lines())
            out += l + "\n";
        return out;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void receive(int, const char* text)
    {
        std::lock_guard<std::mutex> g(mutex());
        lines().push_back(text);
    }
};

} // namespace SdkTesting
