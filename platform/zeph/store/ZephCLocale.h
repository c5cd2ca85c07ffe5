#pragma once

#include <clocale>
#include <locale.h>

namespace zeph {

// Numbers in exchange files, observation files and filters are written and
// read with a dot, whatever locale the host has set (a Qt application adopts
// the user's, so a German desktop would otherwise write "1,5"). This holds the
// C locale for the calling thread while it lives.
class ZephCLocale {
public:
  ZephCLocale() : old_(uselocale(CLocale())) {}
  ~ZephCLocale() { uselocale(old_); }
  ZephCLocale(const ZephCLocale&) = delete;
  ZephCLocale& operator=(const ZephCLocale&) = delete;

private:
  static locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);  // glibc's built-in object: nothing to free
    return c;
  }
  locale_t old_;
};

}  // namespace zeph
