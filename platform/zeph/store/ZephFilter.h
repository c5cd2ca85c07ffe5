// Row filters of data interfaces: the grammar of SetFilter (README.md).
#pragma once

#include <string>
#include <vector>

#include "store/ZephSchema.h"

namespace zeph {
namespace standin {

struct FilterClause {
  enum Op { Eq, Ne, Lt, Gt, Le, Ge, Colon };
  int column = 0;
  Op op = Eq;
  std::wstring text;   // the value as written (quotes removed)
  double number = 0.0; // numeric columns: the value in storage units
};

struct Filter {
  int mode = 0;
  std::vector<std::vector<FilterClause>> anyOf; // OR of AND groups; empty = no filter
  bool Empty() const { return anyOf.empty(); }
};

// lengthFactor / angleFactor: storage units per interface unit, so numbers
// are compared in storage units. Returns false (with a reason) for a
// malformed text, an unknown column or an operator the column cannot take.
bool ParseFilter(const std::wstring& text, int mode, const PageSchema& page, double lengthFactor,
                 double angleFactor, Filter* out, std::string* error);

bool FilterMatches(const Filter& filter, const PageSchema& page, const Row& row);

} // namespace standin
} // namespace zeph
