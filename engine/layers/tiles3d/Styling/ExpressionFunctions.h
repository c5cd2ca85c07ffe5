#pragma once

// The operators and built-in functions of the styling expression language,
// each one node class, made by code; and the small colour and vector helpers
// behind "color", "hsl" and "==".

#include "Styling/ExpressionNode.h"

#include <string>

namespace EXPRNODE {

struct Color {
    double r = 1, g = 1, b = 1, a = 1;
};

// "#rrggbb", "#rgb" or a CSS colour name (any case); white otherwise.
Color parseColorText(const std::string& text, double alpha);
// One channel of an HSL to RGB conversion.
double hueToRgb(double p, double q, double t);
bool equalVec3(const double a[3], const double b[3]);
bool equalVec4(const double a[4], const double b[4]);

// The node of an operator code; undefined (category 5) for unknown codes.
NodePtr createOperatorNode(uint8_t code);
// The node of a function code (keyword table); undefined for unknown codes.
NodePtr createFunctionNode(uint8_t code);

} // namespace EXPRNODE
