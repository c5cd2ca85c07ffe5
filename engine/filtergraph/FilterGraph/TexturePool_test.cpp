#include "FilterGraph/TexturePool.h"
#include "FilterGraph/FilterGraphTestSupport.h"

#include <gtest/gtest.h>

using namespace Tarv::FilterGraph;
using FilterGraphTesting::FakeRenderServices;
using FilterGraphTesting::LogCapture;

namespace {

TEST(TexturePool, KeysJoinFormatFlagsAndMultiplier)
{
    EXPECT_EQ(TexturePool::textureKey("RGBA", {"X2SIZE", "16F"}, 2), "RGBA16FX2SIZEx2");
    EXPECT_EQ(TexturePool::textureKey("RGBA", {"UNIQUE", "FROM_START"}, 1), "RGBAx1");
}

TEST(TexturePool, SharesReleasedTexturesOfTheSameKey)
{
    FakeRenderServices services;
    TexturePool pool(&services);
    const int first = pool.acquire(0, "RGBA", {}, 1);
    ASSERT_TRUE(pool.release(first));
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), first);
    EXPECT_EQ(services.texturesCreated, 1);
    // Another multiplier, another key.
    EXPECT_NE(pool.acquire(0, "RGBA", {"X2SIZE"}, 2), first);
    EXPECT_EQ(services.texturesCreated, 2);
    // FROM_START does not change the key.
    pool.release(first);
    EXPECT_EQ(pool.acquire(0, "RGBA", {"FROM_START"}, 1), first);
}

TEST(TexturePool, ADepthTakenOverFromAColourPairIsReportedAsChanged)
{
    // A colour texture drawn with a depth before is handed to a node without
    // depth: the pool gives it the paired depth with a reference, and must say
    // so (false), or the caller never releases that reference.
    FakeRenderServices services;
    TexturePool pool(&services);
    const int color = pool.acquire(0, "RGBA", {}, 1);
    const int depth = pool.acquire(0, "DEPTH", {}, 1);
    pool.getFrameBuffer(color, depth, true);
    pool.release(color);
    pool.release(depth);

    int c = pool.acquire(0, "RGBA", {"FROM_START"}, 1), d = 0;
    ASSERT_EQ(c, color);
    EXPECT_FALSE(pool.resolveFrameBufferPair(false, false, c, d, "RGBA", {}, 1));
    EXPECT_EQ(c, color);
    EXPECT_EQ(d, depth);
    EXPECT_EQ(pool.getRefCount(depth), 1);
    pool.release(c);
    pool.release(d);
    EXPECT_EQ(pool.totalRefCount, 0);

    // A depth someone else still holds is not taken over: nothing changes.
    const int held = pool.acquire(0, "DEPTH", {}, 1);
    ASSERT_EQ(held, depth);
    c = pool.acquire(0, "RGBA", {}, 1);
    d = 0;
    EXPECT_FALSE(pool.resolveFrameBufferPair(false, false, c, d, "RGBA", {}, 1));
    EXPECT_EQ(d, 0);
    EXPECT_NE(c, color) << "a fresh colour, since the old one is paired with a held depth";
    EXPECT_EQ(pool.getRefCount(depth), 1);
}

TEST(TexturePool, UniqueTexturesAreNeverHandedOutAgain)
{
    FakeRenderServices services;
    TexturePool pool(&services);
    const int unique = pool.acquire(0, "RGBA", {"UNIQUE"}, 1);
    EXPECT_EQ(pool.totalRefCount, 0);
    EXPECT_EQ(pool.getRefCount(unique), 1);
    EXPECT_NE(pool.acquire(0, "RGBA", {}, 1), unique);
}

TEST(TexturePool, PrefersAFreeTextureById)
{
    FakeRenderServices services;
    TexturePool pool(&services);
    const int a = pool.acquire(0, "RGBA", {}, 1);
    const int b = pool.acquire(0, "RGBA", {}, 1);
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.acquire(b, "RGBA", {}, 1), b);
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), a);
}

TEST(TexturePool, ReleaseErrorsAreReportedOutsideDryRun)
{
    LogCapture log;
    FakeRenderServices services;
    TexturePool pool(&services);
    EXPECT_TRUE(pool.release(0));
    const int id = pool.acquire(0, "RGBA", {}, 1);
    EXPECT_TRUE(pool.release(id));
    EXPECT_FALSE(pool.release(id));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Dereffing texture 1 which is already at 0 refcount.\n"));
    EXPECT_FALSE(pool.release(77));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Did not find texture 77 when attempting to unref it.\n"));
    int count = -1;
    EXPECT_FALSE(pool.addRef(78, 1, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Did not find texture 78 when attempting to addref it.\n"));
    EXPECT_TRUE(pool.addRef(id, 2, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pool.totalRefCount, 2);

    LogCapture quiet;
    pool.dryRun = true;
    pool.release(99);
    EXPECT_TRUE(LogCapture::errors.empty());
}

TEST(TexturePool, DryRunCountsIdsAndDestroysNothing)
{
    FakeRenderServices services;
    TexturePool pool(&services);
    pool.dryRun = true;
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), 1);
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), 2);
    EXPECT_EQ(pool.acquire(0, "DEPTH", {}, 1), 3);
    EXPECT_EQ(pool.getFrameBuffer(1, 3, true), 1);
    EXPECT_EQ(pool.getFrameBuffer(2, 0, false), 2);
    EXPECT_EQ(pool.getFrameBuffer(1, 3, true), 1);
    EXPECT_EQ(services.texturesCreated, 0);
    pool.reset();
    EXPECT_TRUE(services.destroyedTextures.empty());
    EXPECT_EQ(pool.createdCount, 0);
}

TEST(TexturePool, FailedCreationsGetDistinctNegativeIdsAndResetDestroysRealOnes)
{
    FakeRenderServices services;
    TexturePool pool(&services);
    const int good = pool.acquire(0, "RGBA", {}, 1);
    services.failTextures = true;
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), -1);
    EXPECT_EQ(pool.acquire(0, "RGBA", {}, 1), -2);
    const int fb = pool.getFrameBuffer(good, -1, false);
    ASSERT_EQ(services.frameBufferRequests.size(), 1u);
    EXPECT_EQ(services.frameBufferRequests[0].second, 0u); // negative depth asks for none
    EXPECT_EQ(pool.frameBuffers[good][-1], fb);
    pool.reset();
    EXPECT_EQ(services.destroyedTextures, (std::vector<uint32_t>{static_cast<uint32_t>(good)}));
    EXPECT_EQ(services.destroyedFrameBuffers, (std::vector<uint32_t>{static_cast<uint32_t>(fb)}));
    EXPECT_EQ(pool.totalRefCount, 0);
    EXPECT_EQ(pool.failedTextureCounter, 0);
}

} // namespace
