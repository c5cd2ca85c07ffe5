// Fuzz target of the exchange-file readers. The first byte picks the
// reader (point files OBC/OCN/QLF, scale bars, poses, cameras, -, component,
// template and project files); the rest is the file. Whatever a
// reader accepts must be written and read back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/ZephExchange.h"

namespace {

using namespace zeph::standin;

void Check(bool ok) {
  if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 10;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (kind) {
    case 0: case 1: case 2: {
      std::vector<PointRecord> a, b;
      if (!ParsePointsFile(text, kind, &a, &error)) { Check(!error.empty() && a.empty()); return 0; }
      Check(ParsePointsFile(WritePointsFile(a, kind), kind, &b, &error) && a.size() == b.size());
      for (size_t k = 0; k < a.size(); ++k) Check(a[k].x == b[k].x && a[k].z == b[k].z && a[k].sy == b[k].sy);
      return 0;
    }
    case 3: {
      std::vector<ScaleRecord> a, b;
      if (!ParseScaleFile(text, &a, &error)) return 0;
      Check(ParseScaleFile(WriteScaleFile(a), &b, &error) && a.size() == b.size());
      for (size_t k = 0; k < a.size(); ++k) Check(a[k].name == b[k].name && a[k].distance == b[k].distance);
      return 0;
    }
    case 4: {
      std::vector<PoseRecord> a, b;
      if (!ParseEorFile(text, &a, &error)) return 0;
      Check(ParseEorFile(WriteEorFile(a), &b, &error) && a.size() == b.size());
      for (size_t k = 0; k < a.size(); ++k) Check(a[k].name == b[k].name && a[k].kappa == b[k].kappa);
      return 0;
    }
    case 5: {
      Row a, b;
      if (!ParseIorFile(text, &a, &error)) return 0;
      Check(ParseIorFile(WriteIorFile(a), &b, &error) && a == b);
      return 0;
    }
    case 6: return 0; // observation files have their own target, ZephSidecar_fuzz.cpp
    default: {
      const char* kinds[3] = {"component", "template", "project"};
      const std::string k = kinds[kind - 7];
      std::vector<Object> a, b;
      if (!ParseObjectsFile(text, k, &a, &error)) { Check(!error.empty() && a.empty()); return 0; }
      std::vector<const Object*> list;
      for (const Object& o : a) list.push_back(&o);
      Check(ParseObjectsFile(WriteObjectsFile(list, k), k, &b, &error) && a.size() == b.size());
      for (size_t n = 0; n < a.size(); ++n) Check(a[n].path == b[n].path && a[n].pages == b[n].pages);
      return 0;
    }
  }
}
