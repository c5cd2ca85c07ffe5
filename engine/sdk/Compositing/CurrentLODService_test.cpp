#include "Compositing/CurrentLODService.h"

#include <gtest/gtest.h>

#include <vector>

#include "Tarv/IBaseLayer.h"

namespace {

class PlainLodTestLayer : public Tarv::IBaseLayer {
public:
    explicit PlainLodTestLayer(int32_t id) : IBaseLayer(id) {}
};

class LodOfferingTestLayer : public Tarv::IBaseLayer, public Services::ICurrentLODService {
public:
    LodOfferingTestLayer(int32_t id, int32_t lod) : IBaseLayer(id), lod(lod) {}
    int32_t getCurrentLOD() const override { return lod; }
    int32_t lod;
};

TEST(CurrentLODServiceTest, NearestOfferingLayerBeforeOrAtTheLayerAnswers)
{
    LodOfferingTestLayer mapA(1, 7), mapB(3, 12);
    PlainLodTestLayer icons(2), objects(4), stranger(9), first(0);
    std::vector<Tarv::IBaseLayer*> layers{&first, &mapA, &icons, &mapB, &objects};

    EXPECT_EQ(Compositing::findCurrentLODService(&icons, layers), &mapA);
    EXPECT_EQ(Compositing::findCurrentLODService(&objects, layers)->getCurrentLOD(), 12);
    EXPECT_EQ(Compositing::findCurrentLODService(&mapB, layers), &mapB);  // itself
    EXPECT_EQ(Compositing::findCurrentLODService(&first, layers), nullptr);  // nothing before it
    EXPECT_EQ(Compositing::findCurrentLODService(&stranger, layers), nullptr);  // not in the list
}

} // namespace
