#pragma once

// The optional GPU report: with "sendDebugInformation" on, the first context
// made after start-up posts its device description to the report address,
// once per engine start. The address is fixed when the library is built
// (ORQ_GPU_REPORT_ORIGIN); a build without one sends nothing and says so.

#include <string>

namespace Tarv {
namespace GpuReport {

// Called for every new context; sends at most once per engine start.
void onContextCreated(bool enabled, const std::string& deviceDescription);
// Drops the kept request and lets the next start send again. Called at
// shutdown while the resource manager still runs.
void release();
// Where reports go ("scheme://host[:port]"); tests point it at a local server.
void setOrigin(const std::string& origin);
std::string origin();

} // namespace GpuReport
} // namespace Tarv
