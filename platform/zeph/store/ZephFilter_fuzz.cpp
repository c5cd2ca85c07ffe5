// Fuzz target of the row filter parser: filter texts carry what users type
// into search boxes. Any text must parse or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZEPH_Codes.h"
#include "store/ZephFilter.h"
#include "store/ZephSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph::standin;
  if (size < 1) return 0;
  const PageSchema* page = FindPage(ObjectType::Globals, 0, L"Globals_ValueTypes");
  if (!page) abort();
  int mode = data[0] & 1;
  // Bytes as UTF-32 code units of the BMP, two bytes each.
  std::wstring text;
  for (size_t i = 1; i + 1 < size; i += 2) {
    wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = L'?';
    text.push_back(c);
  }
  Filter f;
  std::string error;
  if (!ParseFilter(text, mode, *page, 25.4, 0.0174532925, &f, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  Row row(page->columns.size());
  FilterMatches(f, *page, row);
  row[0] = 3;
  row[1] = 2.5;
  row[2] = std::wstring(L"Alpha");
  row[3] = true;
  row[4] = std::vector<int>{1, 2};
  row[5] = std::vector<std::wstring>{L"x", L"ids_and"};
  row[6] = 7LL;
  row[8] = std::vector<double>{1.0};
  FilterMatches(f, *page, row);
  return 0;
}
