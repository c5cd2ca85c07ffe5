// Fuzz target of the kernel database reader: any bytes must parse or be
// refused, never crash, and what parses must serialize and parse again.
// The trailing checksum is recomputed first, so mutations reach the
// structural checks behind it instead of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/ZephDatabase.h"

namespace {

uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph::standin;
  std::vector<unsigned char> bytes(data, data + size);
  if (bytes.size() >= 4) {
    uint32_t c = Crc32(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<unsigned char>(c >> (8 * i));
  }
  std::vector<Object> objects;
  std::string error;
  if (!ParseDatabase(bytes.data(), bytes.size(), &objects, &error)) {
    if (error.empty() || !objects.empty()) abort();
    return 0;
  }
  std::vector<const Object*> list;
  for (const Object& o : objects) list.push_back(&o);
  std::vector<unsigned char> again = SerializeDatabase(list);
  std::vector<Object> second;
  if (!ParseDatabase(again.data(), again.size(), &second, &error) || second.size() != objects.size()) abort();
  return 0;
}
