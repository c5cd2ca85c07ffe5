#include "Navigation/GestureTrackers.h"

#include <cmath>

#include "Foundation/Clock.h"

namespace Map {

namespace {

int64_t now()
{
    return Foundation::Clock::startMilliseconds;
}

// The measuring window in seconds, in single precision as the limits are.
float windowSeconds(int64_t start)
{
    return static_cast<float>(static_cast<double>(now() - start) * 0.001);
}

bool flingWindow(float window)
{
    return window > 0.01f && window < 0.2f;
}

} // namespace

void PanInertia::drag(double dx, double dy, double scale)
{
    if (!tracking) {
        windowStart = now();
        tracking = true;
        accumulated[0] = accumulated[1] = 0;
    }
    accumulated[0] += dx;
    accumulated[1] += dy;
    lastStep[0] = scale * dx;
    lastStep[1] = scale * dy;
    position[0] += scale * dx;
    position[1] += scale * dy;
}

void PanInertia::release()
{
    velocity[0] = velocity[1] = 0;
    if (tracking) {
        const float window = windowSeconds(windowStart);
        if (flingWindow(window)) {
            velocity[0] = accumulated[0] / window;
            velocity[1] = accumulated[1] / window;
            const double speed = std::hypot(velocity[0], velocity[1]);
            if (speed > maxSpeed) {
                velocity[0] *= maxSpeed / speed;
                velocity[1] *= maxSpeed / speed;
            }
            moving = true;
        }
        tracking = false;
    }
    accumulated[0] = accumulated[1] = 0;
}

bool PanInertia::step(double dt, double scale)
{
    const double speed = std::hypot(velocity[0], velocity[1]);
    moving = speed > scale * 1e-4;
    if (!moving) {
        if (windowSeconds(windowStart) > 0.2f)
            tracking = false;
        return false;
    }
    position[0] += dt * scale * velocity[0];
    position[1] += dt * scale * velocity[1];
    const double vx = velocity[0] - velocity[0] / speed * dt * deceleration;
    const double vy = velocity[1] - velocity[1] / speed * dt * deceleration;
    // A step that would reverse the motion faster than it went stops it.
    if (std::hypot(vx, vy) > speed) {
        velocity[0] = velocity[1] = 0;
    } else {
        velocity[0] = vx;
        velocity[1] = vy;
    }
    return true;
}

void AngleInertia::drag(double delta, double scale)
{
    if (!tracking) {
        windowStart = now();
        tracking = true;
        accumulated = 0;
    }
    accumulated += delta;
    lastStep = scale * delta;
    angle += scale * delta;
}

void AngleInertia::release()
{
    velocity = 0;
    if (tracking) {
        const float window = windowSeconds(windowStart);
        if (flingWindow(window)) {
            velocity = accumulated / window;
            if (std::fabs(velocity) > maxSpeed)
                velocity = velocity > 0 ? maxSpeed : -maxSpeed;
            moving = true;
        }
        tracking = false;
    }
    accumulated = 0;
}

bool AngleInertia::step(double dt, double scale)
{
    const double speed = std::fabs(velocity);
    moving = speed > scale * 1e-4;
    if (!moving) {
        if (windowSeconds(windowStart) > 0.2f)
            tracking = false;
        return false;
    }
    angle += dt * scale * velocity;
    const double v = velocity - velocity / speed * dt * deceleration;
    velocity = std::fabs(v) > speed ? 0 : v;
    return true;
}

void ZoomMomentum::accumulate(double delta, double scale)
{
    if (std::fabs(delta) < scale * 1e-4)
        return;
    if (!tracking) {
        windowStart = now();
        tracking = true;
    } else if ((delta < 0) != (lastStep < 0) && delta != 0 && lastStep != 0) {
        windowStart = now();
        accumulated = 0;
    }
    accumulated += delta;
    lastStep = scale * delta;
    value += scale * delta;
}

bool ZoomMomentum::release(bool compress)
{
    velocity = 0;
    if (!tracking) {
        accumulated = 0;
        return false;
    }
    const float window = windowSeconds(windowStart);
    velocity = window > 0.01f ? accumulated / window : lastStep;
    if (compress && velocity < 0)
        velocity = -static_cast<double>(std::sqrt(static_cast<float>(std::fabs(velocity))));
    double provisional = value + velocity;
    if ((provisional < 0) != (value < 0) && provisional != 0 && value != 0)
        provisional = 0;
    target = 0;
    startValue = value;
    double best = 3.4028234663852886e38;
    for (double level : snapLevels)
        if (std::fabs(level - provisional) < best && (level - value) * velocity > 0) {
            target = level;
            best = std::fabs(level - provisional);
        }
    progress = 0;
    easing = true;
    tracking = false;
    accumulated = 0;
    return true;
}

bool ZoomMomentum::step(double dt)
{
    if (!easing)
        return false;
    progress += dt;
    easing = progress < 1;
    if (progress >= 1) {
        value = target;
        return false;
    }
    const float p = static_cast<float>(progress - 1);
    const float e = p * p * p;
    value = startValue + (target - startValue) * (1 + static_cast<double>(e));
    return true;
}

} // namespace Map
