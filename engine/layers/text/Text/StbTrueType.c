/* stb_truetype compiled into the text library. The packaged shared build
 * keeps its consistency asserts, which abort the whole process on a damaged
 * font; here they are off, and the reader's own checks (Font.cpp) plus the
 * zero tail behind every font file keep its reads inside memory we own. */
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
