#pragma once

// Animated values: interpolators bound to one variable, the completion record
// shared by the members of one effect, and the process-wide list that steps
// every running interpolator once per frame of its owning composite.

#include <cmath>
#include <cstdint>
#include <list>
#include <memory>

#include "Foundation/Vector3.h"

namespace Animation {

// Shared by the interpolators started together. state: 0 reset by the list at
// the start of an update, 1 running, 3 the last members completed in this
// update, 2 stopped (bit value 2 is ORed in by a cancel that found nothing running).
struct Group {
    int32_t state = 0;
    int32_t running = 0;
    int32_t added = 0;

    static std::shared_ptr<Group> create() { return std::make_shared<Group>(); }
};

class IInterpolator {
public:
    // Asks the owner composite for a redraw.
    explicit IInterpolator(int32_t ownerId);
    virtual ~IInterpolator() = default;
    IInterpolator(const IInterpolator&) = delete;
    IInterpolator& operator=(const IInterpolator&) = delete;

    // Writes the value for a progress from 0 to 1 into the target.
    virtual void apply(double progress) = 0;
    // True when variable is this interpolator's very target.
    virtual bool drives(const void* variable) const = 0;

    int32_t ownerId;
};

// Four floats, the colour values of styles.
struct Vector4f {
    float v[4] = {0, 0, 0, 0};
    bool operator==(const Vector4f& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3]; }
};

namespace detail {

inline float mix(float start, float end, double a)
{
    // Each product in double precision, stored as float; the sum in float.
    return static_cast<float>(start * (1.0 - a)) + static_cast<float>(end * a);
}
inline double mix(double start, double end, double a)
{
    return start * (1.0 - a) + end * a;
}
inline Foundation::Vector3<double> mix(const Foundation::Vector3<double>& s, const Foundation::Vector3<double>& e,
                                       double a)
{
    return {mix(s.x, e.x, a), mix(s.y, e.y, a), mix(s.z, e.z, a)};
}
inline Vector4f mix(const Vector4f& s, const Vector4f& e, double a)
{
    Vector4f out;
    for (int i = 0; i < 4; ++i)
        out.v[i] = mix(s.v[i], e.v[i], a);
    return out;
}

// Shared body of the linear and sine-eased members: Ease maps the progress.
template <class T, double (*Ease)(double)>
class Interpolator : public IInterpolator {
public:
    Interpolator(int32_t owner, const T& start, const T& end, T& target)
        : IInterpolator(owner), start_(start), end_(end), target_(&target)
    {
        *target_ = start_;
    }
    void apply(double progress) override { *target_ = mix(start_, end_, Ease(progress)); }
    bool drives(const void* variable) const override { return variable == target_; }

    const T& start() const { return start_; }
    const T& end() const { return end_; }

private:
    T start_;
    T end_;
    T* target_;  // not owned; the owner cancels before it frees the variable
};

inline double linearEase(double t)
{
    return t;
}
inline double sineEase(double t)
{
    return std::sin(t * 1.5707963267948966);
}

} // namespace detail

// Moves the target at a constant rate.
template <class T>
class LinearInterpolator : public detail::Interpolator<T, detail::linearEase> {
public:
    using detail::Interpolator<T, detail::linearEase>::Interpolator;
    // Writes start into the target at once.
    static std::shared_ptr<LinearInterpolator> create(int32_t owner, const T& start, const T& end, T& target)
    {
        return std::make_shared<LinearInterpolator>(owner, start, end, target);
    }
};

// Eases out: fast at first, slowing down to the end value.
template <class T>
class SinInterpolator : public detail::Interpolator<T, detail::sineEase> {
public:
    using detail::Interpolator<T, detail::sineEase>::Interpolator;
    static std::shared_ptr<SinInterpolator> create(int32_t owner, const T& start, const T& end, T& target)
    {
        return std::make_shared<SinInterpolator>(owner, start, end, target);
    }
};

// The running animations of the process, stepped per owner composite on the
// engine's API thread (no lock: every caller runs there).
class Manager {
public:
    struct Entry {
        std::shared_ptr<IInterpolator> interpolator;
        int64_t duration = 0;  // ms
        int64_t elapsed = -1;  // ms at the last update; -1 before the first
        int64_t start = -1;    // frame time of the first update; -1 until then
        std::shared_ptr<Group> group;
    };

    static Manager& instance();

    Entry& add(int64_t durationMs, std::shared_ptr<IInterpolator> interpolator, std::shared_ptr<Group> group);
    // Steps every entry of the owner at frame time now (ms); true when the
    // owner had an entry at the start of the call.
    bool update(int32_t owner, int64_t now);
    void cancelTarget(const void* variable);
    void removeOwner(int32_t owner);
    void stopGroup(const std::shared_ptr<Group>& group);
    void clear();

    size_t size() const { return entries_.size(); }
    bool hasOwner(int32_t owner) const;

private:
    // One cancelled entry counts its group down.
    static void countDown(Group& group);

    std::list<Entry> entries_;
};

} // namespace Animation
