#include "shaderconverter/ShaderConverter.h"

#include <gtest/gtest.h>

namespace {
TEST(ShaderConverterSmoke, Builds) {}
}
