#pragma once

// The interpolators of camera flights beyond the linear and sine-eased ones of
// the layer foundation: a "jump" that leaves the straight path by a bump in the
// middle, and a B-spline through a list of points whose length sets the pace.

#include <cmath>
#include <memory>
#include <vector>

#include "Foundation/Vector3.h"
#include "LayerBase/Animation.h"

namespace Animation {

// from -> to on a sine ease, plus sin(s * pi) * bump on the way.
template <class T>
class JumpInterpolator : public IInterpolator {
public:
    JumpInterpolator(int32_t owner, const T& from, const T& to, const T& bump, T& target)
        : IInterpolator(owner), from_(from), to_(to), bump_(bump), target_(&target)
    {
        *target_ = from_;
    }
    static std::shared_ptr<JumpInterpolator> create(int32_t owner, const T& from, const T& to, const T& bump,
                                                    T& target)
    {
        return std::make_shared<JumpInterpolator>(owner, from, to, bump, target);
    }
    void apply(double t) override
    {
        const double s = std::sin(t * 1.5707963267948966);
        *target_ = (1 - s) * from_ + s * to_ + std::sin(s * 3.141592653589793) * bump_;
    }
    bool drives(const void* variable) const override { return variable == target_; }

private:
    T from_, to_, bump_;
    T* target_;
};

// A B-spline of order k (at most the number of points) through the points,
// parameterised by the path length, optionally eased in and out. The first
// point is written at once, and t = 1 lands exactly on the last.
template <class P>
class SplineInterpolator : public IInterpolator {
public:
    SplineInterpolator(int32_t owner, std::vector<P> points, P& target, int32_t order, bool ease)
        : IInterpolator(owner), points_(std::move(points)), target_(&target), order_(order), ease_(ease)
    {
        if (!points_.empty())
            *target_ = points_.front();
    }
    static std::shared_ptr<SplineInterpolator> create(int32_t owner, std::vector<P> points, P& target, int32_t order,
                                                      bool ease)
    {
        return std::make_shared<SplineInterpolator>(owner, std::move(points), target, order, ease);
    }

    void apply(double t) override
    {
        if (points_.empty())
            return;
        if (!prepared_)
            prepare();
        if (t < 1.1920928955078125e-7)
            return;
        if (ease_) {
            const double u = 2 * t;
            t = u >= 1 ? (u - 2) * (u - 2) * (u - 2) / 2 + 1 : u * u * u / 2;
        }
        const double x = t * length_;
        const size_t n = points_.size();
        const size_t k = static_cast<size_t>(order_);
        const size_t intervals = knots_.size() - 1;
        std::vector<double> basis(intervals, 0.0);
        for (size_t i = 0; i < intervals; ++i)
            basis[i] = knots_[i] <= x && x < knots_[i + 1] ? 1 : 0;
        for (size_t m = 2; m <= k; ++m)
            for (size_t i = 0; i + m < knots_.size(); ++i) {
                double value = 0;
                if (basis[i] != 0)
                    value += (x - knots_[i]) / (knots_[i + m - 1] - knots_[i]) * basis[i];
                if (basis[i + 1] != 0)
                    value += (knots_[i + m] - x) / (knots_[i + m] - knots_[i + 1]) * basis[i + 1];
                basis[i] = value;
            }
        if (x >= knots_.back()) {
            std::fill(basis.begin(), basis.end(), 0.0);
            basis[n - 1] = 1;
        }
        P sum = points_[0] * 0.0;
        for (size_t i = 0; i < n; ++i)
            sum = sum + points_[i] * basis[i];
        *target_ = sum;
    }
    bool drives(const void* variable) const override { return variable == target_; }
    int32_t order() const { return order_; }

private:
    void prepare()
    {
        prepared_ = true;
        const size_t n = points_.size();
        if (static_cast<size_t>(order_) > n || order_ < 1)
            order_ = static_cast<int32_t>(n);
        const size_t k = static_cast<size_t>(order_);
        knots_.assign(k, 0.0);
        double sum = 0;
        for (size_t i = 1; i < n && knots_.size() < n; ++i) {
            sum += (points_[i] - points_[i - 1]).length();
            knots_.push_back(sum);
        }
        length_ = 0;
        for (size_t i = 1; i < n; ++i)
            length_ += (points_[i] - points_[i - 1]).length();
        knots_.insert(knots_.end(), k, length_);
    }

    std::vector<P> points_;
    std::vector<double> knots_;
    double length_ = 0;
    P* target_;
    int32_t order_;
    bool ease_;
    bool prepared_ = false;
};

} // namespace Animation
