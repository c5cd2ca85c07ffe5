#pragma once

// Shared pieces of the text tests: font files from disk and a log capture.
#include "Foundation/Log.h"
#include "Text/Font.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TextTest {

inline std::string dejaVu()
{
    return std::string(ORQ_TEXT_FONT_DIR) + "/DejaVuSans.ttf";
}
// A 396-byte font: glyphs 'A' and 'V' (triangles), a kern pair A-V of -100.
inline std::string tiny()
{
    return std::string(ORQ_TEXT_FIXTURE_DIR) + "/tiny.ttf";
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::shared_ptr<Foundation::Font> loadFont(const std::string& path, const std::string& name = "")
{
    auto font = std::make_shared<Foundation::Font>();
    const auto bytes = readFile(path);
    font->loadFromMemory(bytes.data(), bytes.size(), name.empty() ? path : name);
    return font;
}

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture()
    {
        Foundation::Log::setSink([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({level, text});
        });
    }
    ~LogCapture() { Foundation::Log::setSink(nullptr); }
    int count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.second.find(part) != std::string::npos;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
};

} // namespace TextTest
