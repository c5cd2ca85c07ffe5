// main() of every test program: the environment every test expects (software
// rasteriser threads, offscreen Qt) and the sanitizers' defaults, compiled in
// so that a test run by hand behaves as under ctest.
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {

// Weak hooks the sanitizer runtimes read at start-up; unused without them.
__attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // intercept_tls_get_addr=0: the leak checker's record of dynamic TLS goes
    // stale when Mesa's driver is unloaded and loaded again between contexts,
    // and the checker then crashes at exit reading the freed block.
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "intercept_tls_get_addr=0";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// Leaks inside system libraries that a test cannot free.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libEGL_mesa\n"
           "leak:libgallium\n"
           "leak:libGLX_mesa\n"
           "leak:libdbus\n"
           "leak:swrast_dri\n";
}

} // extern "C"

int main(int argc, char** argv)
{
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
