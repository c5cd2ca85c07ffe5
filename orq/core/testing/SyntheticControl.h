#pragma once

// The reference points of a synthetic scene as the C API's records, for the
// tests and benchmarks that make its components through the C API.
#include "ORQ_API.h"

#include "compute/ZephSynth.h"

#include <cstring>
#include <vector>

namespace OrqTesting {

inline std::vector<sORQ_Point> SyntheticControlPoints(const zeph::compute::SynthScene& synth)
{
    std::vector<sORQ_Point> control;
    control.reserve(synth.scene.control.size());
    for (const auto& cp : synth.scene.control) {
        sORQ_Point p;
        std::memset(&p, 0, sizeof p);
        p.iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        p.iNum = cp.number;
        p.dX = cp.xyz[0];
        p.dY = cp.xyz[1];
        p.dZ = cp.xyz[2];
        control.push_back(p);
    }
    return control;
}

} // namespace OrqTesting
