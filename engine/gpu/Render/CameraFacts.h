#pragma once

#include "Render/RenderMath.h"

namespace Foundation {
class Camera;
}

namespace Render {

// What the render core reads of a camera: view and projection (column-major),
// the orthographic flag and the viewport x, y, width, height.
struct CameraFacts {
    Mat44<double> view;
    Mat44<double> projection;
    bool orthographic = false;
    double viewport[4] = {0, 0, 0, 0};
};

// The engine installs the reader that knows its camera type; until then every
// camera reads as identity matrices and an empty viewport.
using CameraReader = CameraFacts (*)(const Foundation::Camera&);
void setCameraReader(CameraReader reader);
CameraFacts readCamera(const Foundation::Camera& camera);

// Column-major product A x B (B applied first).
Mat44<double> multiply(const Mat44<double>& a, const Mat44<double>& b);
// Inverse; false (and the output untouched) when the determinant is 0.
bool invert(const Mat44<double>& m, Mat44<double>& out);

} // namespace Render
