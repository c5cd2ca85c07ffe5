#include "shaderconverter/ShaderCache.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class MapSource : public Render::ShaderCacheSource {
public:
    bool load(const std::string& key, std::vector<uint8_t>& bytes) override
    {
        ++loads;
        auto it = entries.find(key);
        if (it == entries.end())
            return false;
        bytes = it->second;
        return true;
    }
    void store(const std::string& key, const std::vector<uint8_t>& bytes) override { entries[key] = bytes; }
    std::map<std::string, std::vector<uint8_t>> entries;
    int loads = 0;
};

TEST(ShaderCache, MissesAndDropsWithoutASourceAndKeepsEntriesWithOne)
{
    Render::ShaderCache cache;
    Tarv::RenderCore::ShaderConverter::Cache& base = cache;
    std::string text = "unchanged";
    Render::ShaderCache::sSource = nullptr;
    base.storeText("k", "stored");
    EXPECT_FALSE(base.lookupText("k", text));
    EXPECT_EQ(text, "unchanged");

    MapSource source;
    Render::ShaderCache::sSource = &source;
    base.storeText("k", "stored");
    EXPECT_TRUE(base.lookupText("k", text));
    EXPECT_EQ(text, "stored");
    EXPECT_FALSE(base.lookupText("other", text));
    EXPECT_EQ(text, "stored");
    EXPECT_EQ(source.loads, 2);
    Render::ShaderCache::sSource = nullptr;
}

} // namespace
