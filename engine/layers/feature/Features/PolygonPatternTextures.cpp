#include "Features/PolygonPatternTextures.h"

#include <cstring>

#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "context/IContext.h"

namespace Features {

namespace {

// '#' opaque white, '+' alpha 127, '*' alpha 191, '-' alpha 95, '.' nothing.
struct PatternRows {
    int size;
    const char* rows;  // size x size symbols, first row first
};

const PatternRows kFixedPatterns[] = {
    {1, "#"},
    {2, "##"
        ".."},
    {2, "#."
        "#."},
    {4, "###."
        "...."
        "#.##"
        "...."},
    {4, "..#."
        "#.#."
        "#..."
        "#.#."},
    {0, nullptr},  // 5: diagonal lines, computed
    {0, nullptr},  // 6
    {16, "###+.......+####"
         "##+.......+#####"
         "#+.......+######"
         "+.......-#######"
         "........+######+"
         "........-+####+."
         ".........-+##+.."
         "..........-+-..."
         "...-+-.........."
         "..+###-........."
         ".+#####-........"
         "+######+........"
         "#######-.......+"
         "######+.......+#"
         "#####+.......+##"
         "####+.......+###"},
    {16, "####+.......+###"
         "#####+.......+##"
         "######+.......+#"
         "#######-.......+"
         "+######+........"
         ".+#####-........"
         "..+###-........."
         "...-+-.........."
         "..........-+-..."
         ".........-###+.."
         "........-#####+."
         "........+######+"
         "+.......-#######"
         "#+.......+######"
         "##+.......+#####"
         "###+.......+####"},
    {4, "#..."
        "#..."
        "#..."
        "####"},
    {2, ".#"
        "#."},
    {16, "##+..........+##"
         "###+........+###"
         "+###+......+###+"
         ".+###+....+###+."
         "..+###+..+###+.."
         "...+###++###+..."
         "....+######+...."
         ".....+####+....."
         ".....+####+....."
         "....+######+...."
         "...+###++###+..."
         "..+###+..+###+.."
         ".+###+....+###+."
         "+###+......+###+"
         "###+........+###"
         "##+..........+##"},
    {16, "+..............+"
         "#+............+#"
         "##+..........+##"
         "###+........+###"
         "####+......+####"
         "#####+....+#####"
         "######+..+######"
         "#######++#######"
         "#######++#######"
         "######+..+######"
         "#####+....+#####"
         "####+......+####"
         "###+........+###"
         "##+..........+##"
         "#+............+#"
         "+..............+"},
    {4, "...."
        ".##."
        ".##."
        "...."},
    {16, "................"
         "................"
         ".......++......."
         "......+##+......"
         ".....+####+....."
         "....+######+...."
         "...+########+..."
         "..+##########+.."
         "..+##########+.."
         "...+########+..."
         "....+######+...."
         ".....+####+....."
         "......+##+......"
         ".......++......."
         "................"
         "................"},
    {16, "................"
         "................"
         "................"
         ".......##......."
         "......*##*......"
         ".....-####-....."
         ".....*####*....."
         "....+######+...."
         "...-########-..."
         "...*########*..."
         "..+##########+.."
         "..############.."
         "..############.."
         "................"
         "................"
         "................"},
    {16, "................"
         "................"
         "................"
         ".....-*##*-....."
         "....+######+...."
         "...-########-..."
         "...*########*..."
         "...##########..."
         "...##########..."
         "...*########*..."
         "...-########-..."
         "....+######+...."
         ".....-*##*-....."
         "................"
         "................"
         "................"},
};
static_assert(sizeof(kFixedPatterns) / sizeof(kFixedPatterns[0]) == PolygonPatternTextures::kCount,
              "one entry per pattern");

void patternPixel(char symbol, uint8_t* out)
{
    uint8_t alpha = 0;
    switch (symbol) {
    case '#': alpha = 255; break;
    case '+': alpha = 127; break;
    case '*': alpha = 191; break;
    case '-': alpha = 95; break;
    default: break;
    }
    if (alpha == 0) {
        std::memset(out, 0, 4);
        return;
    }
    out[0] = out[1] = out[2] = 255;
    out[3] = alpha;
}

// Diagonal lines, 16 x 16: by d = (x + y) mod 16 (rising) or (x - y) mod 16.
char diagonalSymbol(int index, int x, int y)
{
    if (index == 5) {
        const int d = (x + y) % 16;
        return (d >= 12 || d <= 2) ? '#' : (d == 3 || d == 11) ? '+' : '.';
    }
    const int d = ((x - y) % 16 + 16) % 16;
    return (d >= 13 || d <= 3) ? '#' : (d == 4 || d == 12) ? '+' : '.';
}

} // namespace

bool PolygonPatternTextures::pixels(int index, int& width, int& height, std::vector<uint8_t>& rgba)
{
    if (index < 0 || index >= kCount)
        return false;
    const PatternRows& p = kFixedPatterns[index];
    const int size = p.rows ? p.size : 16;
    width = height = size;
    rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            patternPixel(p.rows ? p.rows[y * size + x] : diagonalSymbol(index, x, y),
                         rgba.data() + (static_cast<size_t>(y) * size + x) * 4);
    return true;
}

void PolygonPatternTextures::create()
{
    if (created_)
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < kCount; ++i) {
        int width = 0, height = 0;
        pixels(i, width, height, rgba);
        // Repeated over the fill, sampled nearest.
        const uint32_t id =
            device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, width, height,
                                  Tarv::RenderCore::TextureFormat::RGBA8, Tarv::RenderCore::TextureFlags::Repeat, 0);
        if (id)
            device->uploadTexture(id, 0, rgba.data());
        ids_[i] = id ? static_cast<int64_t>(id) : -1;
    }
    created_ = true;
}

void PolygonPatternTextures::release()
{
    if (!created_)
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (int64_t& id : ids_) {
        if (device && id > 0)
            device->destroyTexture(static_cast<uint32_t>(id));
        id = -1;
    }
    created_ = false;
}

uint32_t PolygonPatternTextures::texture(int index) const
{
    if (index < 0 || index >= kCount || ids_[index] <= 0)
        return 0;
    return static_cast<uint32_t>(ids_[index]);
}

} // namespace Features
