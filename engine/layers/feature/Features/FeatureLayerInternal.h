#pragma once

// What the files of the "Features" layer share beyond its class: the render
// reasons of the overlay pass. Not for callers outside the layer.

#include <cstdint>

#include "Render/IShader.h"

namespace Features {

constexpr uint32_t kOverlayMask = (Tarv::IRender::Renderable::kDefaultReasons & ~0x803u) | 0x10u;

// Pass 0 draws with the default reasons, pass 1 (overlay) with kOverlayMask.
void setPassMask(Tarv::IRender::Renderable& r, int pass);

} // namespace Features
