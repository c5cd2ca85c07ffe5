#pragma once

// Gesture trackers of the 2D map and panorama input layers: a drag that keeps
// sliding after release (on two axes or on one angle), and a value that keeps
// moving after a pinch and eases onto a snap level. They read the engine time
// (Foundation::Clock::startMilliseconds), never the system clock.

#include <cstdint>
#include <limits>
#include <vector>

namespace Map {

struct PanInertia {
    double lastStep[2] = {0, 0};
    double position[2] = {0, 0};
    double accumulated[2] = {0, 0};  // pixels in the current measuring window
    double velocity[2] = {0, 0};     // pixels per second
    double deceleration = 2500;      // pixels per second squared
    bool tracking = false;
    int64_t windowStart = 0;
    bool moving = false;
    double maxSpeed = std::numeric_limits<double>::max();

    // A drag event of (dx, dy) pixels; scale converts pixels to position units.
    void drag(double dx, double dy, double scale);
    // The end of a gesture: starts a fling when the release came 0.01 to 0.2 s
    // into the measuring window.
    void release();
    // One frame of the fling; true while it moves (the caller asks for a redraw).
    bool step(double dt, double scale);
};

struct AngleInertia {
    double lastStep = 0;
    double angle = 0;
    double accumulated = 0;
    double velocity = 0;
    double deceleration = 250;
    bool tracking = false;
    int64_t windowStart = 0;
    bool moving = false;
    double maxSpeed = std::numeric_limits<double>::max();

    void drag(double delta, double scale);
    void release();
    bool step(double dt, double scale);
};

struct ZoomMomentum {
    double lastStep = 0;
    double value = 0;
    double accumulated = 0;
    double velocity = 0;
    bool tracking = false;
    int64_t windowStart = 0;
    bool easing = false;
    std::vector<double> snapLevels;
    double target = 0;
    double startValue = 0;
    double progress = 0;  // seconds of easing done

    void accumulate(double delta, double scale);
    // Picks the snap level nearest to where the motion would carry the value,
    // in the direction of motion (0 without one), and starts easing to it.
    bool release(bool compress);
    // Ease-out cubic over one second; true while easing.
    bool step(double dt);
};

} // namespace Map
