#pragma once

// What the stand-in offers beyond the platform interfaces, for tests and
// diagnostics: the call log of a device, the messages a debug layer would
// print, the adapter it reports, and a count of live objects.

#include "d3d11.h"

#include <string>
#include <vector>

namespace d3d11standin {

// One line per call that reached the device or its immediate context, in
// order, e.g. "CreateBlendState #7", "RSSetScissorRects 10 40 110 90",
// "Draw 3 0". Objects are named by their serial number "#n".
std::vector<std::string> callLog(ID3D11Device* device);
// Empties the call log and the error list.
void clearCallLog(ID3D11Device* device);
// Misuse a debug layer would report (bad arguments, out-of-range
// subresources, writes to immutable resources ...); the call did nothing.
std::vector<std::string> errors(ID3D11Device* device);

// The serial number of a device child as the call log names it; 0 for null.
unsigned serialOf(ID3D11DeviceChild* child);

// The adapter DXGI reports for the device (default: vendor 0x1AF4, device 0x1050)
// and the answer to the options-3 feature query (default: supported).
void setAdapter(ID3D11Device* device, unsigned vendorId, unsigned deviceId);
void setOptions3(ID3D11Device* device, bool viewportAndTargetIndexFromAnyShader);
// Makes the adapter query of IDXGIDevice fail.
void setAdapterQueryFails(ID3D11Device* device, bool fails);

// Stand-in objects alive in the process (devices, contexts, resources, views,
// states, shaders, layouts, blobs and reflections).
long liveObjects();

} // namespace d3d11standin
