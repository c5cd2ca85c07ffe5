#pragma once

// What the globe hides of vector features: on a geocentric composite the
// feature shaders (points, lines, arcs, polygons) drop every fragment beyond
// the earth's horizon, in the colour passes and in the selection pass alike,
// so that a feature the earth hides is neither drawn nor picked, whatever its
// depth test and whether a map is drawn or not. The feature layer leaves out
// the icons and labels whose anchors lie beyond the same plane (ofEye).

#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"

#include <cmath>
#include <cstdint>

namespace Render {
namespace OGL20 {

// Vertex side: the signed distance of each vertex from the horizon plane
// (relative to the geometry's origin), for placeVertex to write.
inline constexpr const char* kHorizonVertex = R"(uniform vec4 horizonPlane;
varying float horizonSide;
)";
// Fragment side: BEHIND_HORIZON at the head of every main().
inline constexpr const char* kHorizonFragment = R"(varying float horizonSide;
#define BEHIND_HORIZON (horizonSide < 0.0)
)";

// The horizon plane of the frame's eye: the ellipsoid's on a globe, none
// (every point in front) elsewhere. A shadow pass keeps the plane of the
// eye, not the light's.
struct FeatureHorizon {
    double plane[4] = {0, 0, 0, 1};

    void update(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options)
    {
        if (reason == RenderReason::SHADOWPASS)
            return;
        ofEye(camera, options.globeMode, plane);
    }

    // The horizon plane of a camera's eye on a globe; on a flat map none.
    static void ofEye(const Foundation::Camera& camera, bool globe, double out[4])
    {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        if (!globe)
            return;
        double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (camera.isOrthographic()) {
            // Parallel rays: the horizon of an eye far back along them.
            const double d[3] = {eye[0] - camera.target.x, eye[1] - camera.target.y, eye[2] - camera.target.z};
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (!(n > 0))
                return;
            for (int i = 0; i < 3; ++i)
                eye[i] = d[i] / n * 1e12;
        }
        Foundation::Geodesy::horizonPlane(eye, out);
    }

    // The plane for positions relative to origin (the "horizonPlane" uniform).
    void local(const double origin[3], float out[4]) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(plane[i]);
        out[3] = static_cast<float>(plane[0] * origin[0] + plane[1] * origin[1] + plane[2] * origin[2] + plane[3]);
    }
};

} // namespace OGL20
} // namespace Render
