# Sourced by the build scripts: compiler cache settings shared by every build,
# so a fresh clone in another folder reuses the cache of earlier builds.
ORQ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ORQ_ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
export CCACHE_COMPILERCHECK=content
JOBS="${JOBS:-$(nproc)}"
