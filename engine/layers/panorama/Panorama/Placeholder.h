#pragma once

// The textured sphere a panorama layer draws around the current image while
// that image has no tiles yet.

#include <string>

#include "Image/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"

namespace Pano {

class Placeholder : public Resource::Handler, public Render::RenderableMesh {
public:
    explicit Placeholder(const std::string& address);

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool isReady() const override { return ready && (stateFlags & kReady) != 0; }

    // Centred on the point, scaled to the sphere radius.
    void setPosition(const double point[3]);

    std::string address;
    bool ready = false;
    Tarv::Bitmap image;
    double scale = 100.0;
};

} // namespace Pano
