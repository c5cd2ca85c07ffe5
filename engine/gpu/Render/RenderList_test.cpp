#include "Render/RenderList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Item : Tarv::IRender::Renderable {
    Item(int32_t kind, uint32_t reasons)
    {
        renderableType = kind;
        renderReasonMask = reasons;
    }
    void render(uint32_t, const Render::Mat44<double>&, const Foundation::Camera&, uint32_t) override {}
};

TEST(RenderList, SortIsStableByDepthAndFlagWordsCollect)
{
    Item a(0, 0x1), b(0, 0x2), c(14, 0x100);
    Render::RenderList list;
    list.add(&a, 1, 2.0f, 0x10);
    list.add(&b, 2, 1.0f, 0x0);
    list.add(&c, 3, 1.0f, 0x4);  // kind 14: its reasons stay out, its flags count
    EXPECT_EQ(list.passFlags, 0x14u);
    EXPECT_EQ(list.renderableFlags, 0x3u);
    EXPECT_EQ(list[2].kind, 14);
    list.sort();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].renderable, &b);
    EXPECT_EQ(list[1].renderable, &c);
    EXPECT_EQ(list[2].renderable, &a);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.passFlags | list.renderableFlags, 0u);
}

// Equal stamps mean equal entries: a copy shares its list's stamp until
// either changes, and every change of the entries gives a new one.
TEST(RenderList, EveryChangeOfTheEntriesRenewsTheStamp)
{
    Item a(0, 0x1), b(31, 0x1);
    b.deferredSort = 1;
    struct Case {
        const char* name;
        void (*change)(Render::RenderList& list, Item& a, Item& b);
    };
    const Case cases[] = {
        {"add", [](Render::RenderList& l, Item& x, Item&) { l.add(&x, 1, 0.0f, 0); }},
        {"push", [](Render::RenderList& l, Item&, Item& y) { l.push({&y}); }},
        {"sort", [](Render::RenderList& l, Item&, Item&) { l.sort(); }},
        {"deferred sort", [](Render::RenderList& l, Item&, Item&) { l.sortDeferred(); }},
        {"clear", [](Render::RenderList& l, Item&, Item&) { l.clear(); }},
        {"filtered into", [](Render::RenderList& l, Item& x, Item&) {
             Render::RenderList source;
             source.add(&x, 7, 0.0f, 0);
             source.filterLayers({7}, {}, l);
         }},
        {"assigned", [](Render::RenderList& l, Item& x, Item&) { l = Render::RenderList{{&x}}; }},
        {"moved from", [](Render::RenderList& l, Item&, Item&) { Render::RenderList taken(std::move(l)); }},
        {"moved from by assignment", [](Render::RenderList& l, Item&, Item&) {
             Render::RenderList taken;
             taken = std::move(l);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Render::RenderList list;
        list.add(&b, 2, 2.0f, 0);
        list.add(&a, 1, 1.0f, 0);
        const Render::RenderList copy = list;
        EXPECT_EQ(copy.entriesStamp(), list.entriesStamp());
        EXPECT_NE(list.entriesStamp(), 0u);
        const uint64_t before = list.entriesStamp();
        c.change(list, a, b);
        EXPECT_NE(list.entriesStamp(), before);
        EXPECT_NE(list.entriesStamp(), copy.entriesStamp());
        EXPECT_EQ(copy.entriesStamp(), before);
    }
    // A moved list keeps its stamp with its entries.
    Render::RenderList list;
    list.add(&a, 1, 0.0f, 0);
    const uint64_t stamp = list.entriesStamp();
    Render::RenderList moved(std::move(list));
    EXPECT_EQ(moved.entriesStamp(), stamp);
    EXPECT_TRUE(list.empty());
}

// Layer ids name the entries; d marks the kind-31 entries that ask for a
// deferred sort.
TEST(RenderList, DeferredEntriesAreDepthSortedAfterTheLastOfKinds29To33)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<int32_t, float, bool>> entries;  // kind, depth, deferred
        std::vector<int32_t> order;                             // values (entry index) after the sort
    } cases[] = {
        {"after the last kind 29..33", {{31, 3, true}, {0, 0, false}, {30, 0, false}, {31, 1, true}, {2, 0, false}},
         {1, 2, 3, 0, 4}},
        {"at the end without one", {{31, 5, true}, {0, 0, false}, {31, 2, true}}, {1, 2, 0}},
        {"a kind-31 entry without the flag stays and counts", {{31, 5, true}, {31, 9, false}, {0, 0, false}},
         {1, 0, 2}},
        {"nothing deferred: unchanged", {{33, 2, false}, {0, 1, false}}, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<Item>> items;
        Render::RenderList list;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            items.push_back(std::make_unique<Item>(std::get<0>(c.entries[i]), 0));
            items.back()->deferredSort = std::get<2>(c.entries[i]) ? 1 : 0;
            list.add(items.back().get(), static_cast<int32_t>(i), std::get<1>(c.entries[i]), 0);
        }
        list.sortDeferred();
        std::vector<int32_t> order;
        for (const Render::RenderEntry& e : list)
            order.push_back(e.value);
        EXPECT_EQ(order, c.order) << c.what;
    }
}

TEST(RenderList, FilterLayersByIncludedAndExcludedSets)
{
    Item l2(0, 0x1), l3(0, 0x2), l5(0, 0x4);
    Render::RenderList list;
    list.add(&l2, 2, 0, 0x1);
    list.add(&l3, 3, 0, 0x2);
    list.add(&l5, 5, 0, 0x4);
    struct Case {
        std::set<int> included, excluded;
        bool filtered;
        std::vector<Tarv::IRender::Renderable*> kept;
        uint32_t reasons;
    } cases[] = {
        {{}, {}, false, {}, 0},
        {{}, {3}, true, {&l2, &l5}, 0x5},
        {{2, 5}, {5}, true, {&l2}, 0x1},
        {{7}, {}, true, {}, 0},
    };
    for (const Case& c : cases) {
        Render::RenderList out;
        out.add(&l3, 3, 0, 0x40);  // whatever was there goes
        EXPECT_EQ(list.filterLayers(c.included, c.excluded, out), c.filtered);
        ASSERT_EQ(out.size(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(out[i].renderable, c.kept[i]);
        EXPECT_EQ(out.renderableFlags, c.reasons);
        EXPECT_EQ(out.passFlags, c.reasons);
    }
}

} // namespace
