#pragma once

// Collects the engine log lines of a test.

#include <mutex>
#include <string>
#include <vector>

#include "Tarv/EngineLog.h"

namespace CaeTest {

class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        Tarv::setLogCallback(&LogCapture::receive);
    }
    ~LogCapture() { Tarv::setLogCallback(nullptr); }

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    bool has(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex());
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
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

} // namespace CaeTest
