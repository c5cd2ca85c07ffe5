#pragma once

#include "Compositing/Instance.h"

namespace Compositing {

// The handler of an instance command by name.
Instance::CommandHandler instanceCommandHandler(const std::string& name);

} // namespace Compositing
