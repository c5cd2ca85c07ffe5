#pragma once

// For the tests that compare a measurement with coordinates known apart
// from it: the RMS distance left after the similarity (scale, rotation,
// shift) that best maps the measured points onto the true ones.
#include <Eigen/Dense>

#include <cmath>
#include <cstddef>
#include <vector>

namespace OrqShippedScene {

inline double SimilarityRms(const std::vector<Eigen::Vector3d>& measured, const std::vector<Eigen::Vector3d>& truth)
{
    const std::size_t n = measured.size();
    Eigen::Vector3d mm = Eigen::Vector3d::Zero(), mt = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        mm += measured[i];
        mt += truth[i];
    }
    mm /= double(n);
    mt /= double(n);
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    double var = 0;
    for (std::size_t i = 0; i < n; ++i) {
        cov += (truth[i] - mt) * (measured[i] - mm).transpose();
        var += (measured[i] - mm).squaredNorm();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(cov, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0)
        d(2, 2) = -1;
    const Eigen::Matrix3d R = svd.matrixU() * d * svd.matrixV().transpose();
    const double scale = (svd.singularValues().asDiagonal() * d).trace() / var;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (scale * R * (measured[i] - mm) + mt - truth[i]).squaredNorm();
    return std::sqrt(sum / double(n));
}

} // namespace OrqShippedScene
