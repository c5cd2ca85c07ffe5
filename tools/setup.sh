#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed. This list is the one place
# where the project's dependencies are named.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ ccache clang libclang-rt-14-dev pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the GeoJSON file-to-frame benchmark's peer (ogr2ogr)
  gdal-bin
  # the measurement benchmark's peer: a bundle adjuster on the same scene
  colmap
  # OpenGL on Mesa (EGL surfaceless for tests, GLX under Xvfb for widgets)
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglew-dev libglu1-mesa-dev
  xvfb xauth
  # Qt 5
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev qttools5-dev-tools qttranslations5-l10n
  fonts-open-sans
  # text layers: glyph metrics are tested against a real TrueType font
  fonts-dejavu-core
  # coded-target sheets are checked by rendering them
  ghostscript
  # glibc's locale sources: tests build a decimal-comma locale with localedef
  locales
  # libraries
  liblog4cxx-dev libjsoncpp-dev zlib1g-dev libpng-dev libtiff-dev libjpeg-dev libstb-dev
  libsqlite3-dev libproj-dev proj-data libcurl4-openssl-dev
  glslang-dev spirv-tools libspirv-cross-c-shared-dev
  libzstd-dev libxxhash-dev lzma-dev librapidxml-dev libassimp-dev
  # project files' images are deflated with libdeflate; the export
  # benchmark's peer (pigz)
  libdeflate-dev pigz
  # glTF files: their JSON is tokenized by RapidJSON into the jsoncpp tree
  rapidjson-dev
  libceres-dev libeigen3-dev
  # kernel stand-in: target detection in image pixels (thresholds, contours,
  # ellipse fits; libopencv-dev brings the CMake package files); the
  # detection benchmark's blob-detector peer
  libopencv-dev libopencv-imgproc-dev libopencv-features2d-dev
  # model layers: sample models for the scene tests; the benchmark's glTF peer
  assimp-testmodels libtinygltf-dev
  # CAE layer: VTK writes the XML files the readers are compared against
  python3-vtk9
  # managed bridge: C# over P/Invoke on Mono, tested with NUnit 2.6
  mono-mcs mono-runtime libmono-system-core4.0-cil libnunit-cil-dev nunit-console
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
