// Any bytes as an OpenDRIVE document: read, then every lane of every road
// evaluated at a few points.
#include "RoadKit/OdrManager.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OpenDrive::OdrManager manager(0);
    if (!manager.loadData(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    OpenDrive::Position* position = manager.createPosition();
    manager.activatePosition(position);
    const OpenDrive::Node* root = manager.getRootNode();
    for (const OpenDrive::Node* r = root->getChild(OpenDrive::ODR_TYPE_ROAD_HEADER); r; r = r->getNextOfSameType()) {
        const auto* road = static_cast<const OpenDrive::RoadHeader*>(r);
        for (const OpenDrive::Node* s = road->getChild(OpenDrive::ODR_TYPE_LANE_SECTION); s; s = s->getNextOfSameType())
            for (const OpenDrive::Node* l = s->getChild(OpenDrive::ODR_TYPE_LANE); l; l = l->getNextOfSameType())
                for (double f : {0.0, 0.37, 1.0}) {
                    const auto* section = static_cast<const OpenDrive::LaneSection*>(s);
                    OpenDrive::LaneCoord c;
                    c.setTrackId(road->getId());
                    c.setLaneId(static_cast<const OpenDrive::Lane*>(l)->id);
                    c.setS(section->s + f * (section->sEnd - section->s));
                    c.setOffset(0.25);
                    manager.setLanePos(c);
                    manager.lane2inertial();
                    double mu;
                    manager.getCrgFriction(mu);
                }
    }
    manager.deletePosition(position);
    return 0;
}
