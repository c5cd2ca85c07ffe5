#pragma once

#include <string>

namespace Render {

// Registers the render classes the engine ships: the shader classes and
// OpenGL fullscreen passes into the render contexts' tables, and the render
// node types into the filter graph's node registry. The engine start-up
// calls it once; calling it again changes nothing.
void registerRenderClasses();

// The engine's command entry for the "kterra-execute" node (commands run
// without a context); the engine start-up installs it.
void setEngineCommandRunner(bool (*runner)(const std::string& command, std::string& reply));

} // namespace Render
