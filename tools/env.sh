# Sourced by the build scripts: compiler cache settings shared by every build,
# so a fresh clone in another folder reuses the cache of earlier builds, and
# the configuration of the test build.
ORQ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ORQ_ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
export CCACHE_COMPILERCHECK=content
# On a miss the compiler's own dependency output (-MD, which Ninja asks for)
# names the headers, so the cache does not run the preprocessor a second
# time: about a tenth of every cold compile.
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
# Precompiled headers (cmake/OrqBuild.cmake) are cacheable only with these.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
JOBS="${JOBS:-$(nproc)}"

# clang, a Debug build at -O1 with ccache: the flags of every sanitizer build.
ORQ_CLANG_CMAKE_ARGS=(
  -G Ninja
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  -DORQ_TESTS=ON
)
# The test build: AddressSanitizer, UndefinedBehaviorSanitizer, every test
# required (the managed bridge's included), and the fast build (precompiled
# headers, unity batches, lld) that keeps CI within its budget. Its fuzz
# targets replay their stored corpora; the libraries carry no coverage
# instrumentation, which costs every test program start-up time (half a
# million relocated entries of coverage tables in libORQ.so) and run time.
ORQ_TEST_CMAKE_ARGS=("${ORQ_CLANG_CMAKE_ARGS[@]}" -DORQ_SANITIZE=ON -DORQ_FUZZ=OFF -DORQ_REQUIRE_BRIDGE=ON -DORQ_FAST_BUILD=ON)
# The fuzzing build of tools/fuzz.sh (build/fuzz): the same sanitizers with
# libFuzzer and coverage feedback over every library.
ORQ_FUZZ_CMAKE_ARGS=("${ORQ_CLANG_CMAKE_ARGS[@]}" -DORQ_SANITIZE=ON -DORQ_FUZZ=ON -DORQ_FAST_BUILD=ON)
# The ThreadSanitizer build of the test programs that run many threads, fast
# build too.
ORQ_TSAN_CMAKE_ARGS=("${ORQ_CLANG_CMAKE_ARGS[@]}" -DORQ_TSAN=ON -DORQ_FAST_BUILD=ON)
# tools/test.sh runs each test program as a few shards rather than one
# process per test case (cmake/OrqBuild.cmake, ORQ_SHARD_TESTS); a developer
# build configured with ORQ_TEST_CMAKE_ARGS alone keeps one ctest test per
# case, for `ctest -R`.
ORQ_CI_TEST_ARGS=(-DORQ_SHARD_TESTS=ON)
