# Build helpers shared by every folder: libraries, tests, fuzz targets and
# benchmarks, sanitizers and the generated build-info headers.

include(CTest)
find_package(Threads REQUIRED)

# --- compiler settings -------------------------------------------------------
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(ORQ_SANITIZE AND ORQ_TSAN)
  message(FATAL_ERROR "ORQ_SANITIZE and ORQ_TSAN cannot be combined")
endif()
if(ORQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ORQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORQ_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage for the fuzzers without linking libFuzzer's main everywhere.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# --- build speed -------------------------------------------------------------
# A cold build of everything with sanitizers has to fit the CI budget on two
# cores (DEVELOPERS.md). ORQ_FAST_BUILD (on in tools/env.sh, so in CI) does
# three things, all set up here once:
# - lld links (the sanitizer test programs are large);
# - each target precompiles the system headers (standard library, Qt,
#   GoogleTest, JsonCpp) that at least two of its sources include;
# - the libraries of ORQ_UNITY_TARGETS and the test programs compile their
#   sources in batches (unity build, ORQ_UNITY_BATCH files a batch), so that
#   headers and inline code are compiled once a batch instead of once a file
#   (a test program's files mostly parse the same headers: GoogleTest's and
#   the library under test's);
# and test programs are compiled without the fuzzers' coverage feedback.
# Precompiled headers and unity builds are decided at the end of the
# configure step over every target (orq_speed_up_build below). A target opts
# out with
#   set_target_properties(<target> PROPERTIES ORQ_PCH OFF)   # or ORQ_UNITY OFF
# and a single source with set_source_files_properties(<file> PROPERTIES
# SKIP_UNITY_BUILD_INCLUSION ON) or SKIP_PRECOMPILE_HEADERS ON. Sources with
# compile options or definitions of their own are left out of both. In a
# unity build the .cpp files of a library share one translation unit (each
# with its own ORQ_UNITY_ID): give file-local helpers distinctive names and
# keep `using namespace` out of the file scope of files that define them.
option(ORQ_FAST_BUILD "Precompiled headers, unity builds of the libraries, lld links" OFF)
set(ORQ_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
# The libraries built in batches. A library joins the list once no two of its
# files define the same file-local name; a file whose helper clashes and that
# cannot be renamed yet is left out of the batches in ORQ_UNITY_SKIP.
set(ORQ_UNITY_TARGETS
  zeph_kernel zeph_compute d3d11_standin
  engine_foundation engine_foundation_testsupport engine_resource engine_gpu engine_filtergraph
  engine_layers_models engine_layers_scene
  orq_core orq_qmodels
  engine_sdk engine_render_shaders engine_render_filters engine_render_nodes
  engine_layers_base engine_layers_map engine_layers_panorama engine_layers_cfd engine_layers_cae
  engine_layers_text engine_layers_feature engine_layers_pointcloud_layer engine_layers_pointcloud_format
  engine_layers_pointcloud_voxel engine_layers_parametrics engine_layers_navigation engine_layers_tileservice
  engine_layers_tiles3d engine_layers_tiles3d_styling engine_layers_integration engine_layers_test
  velmar_view orq_gui orq_gui_views orq_gui_components orq_gui_measurement
)
# Sources of those libraries that compile on their own: their file-local
# names clash with another file's of the same library (paths from the top
# folder). Renaming the helper and dropping the line here is the better fix.
set(ORQ_UNITY_SKIP
  engine/layers/panorama/Panorama/PanoNavigation.cpp
  engine/render/shaders/Shaders/DefaultShader.cpp
  engine/render/shaders/Shaders/ImpostorShader.cpp
  engine/render/shaders/Shaders/ParametricMeshShader.cpp
  engine/render/shaders/Shaders/PointShader.cpp
  engine/render/shaders/Shaders/SimpleLineShader.cpp
  engine/render/shaders/Shaders/SkyShader.cpp
  engine/render/shaders/Shaders/TerrainShader.cpp
  engine/render/shaders/Shaders/VoxelShader.cpp
  engine/render/shaders/Shaders/WaterShader.cpp
  orq/gui/components/cORQ_DlgComponentSelection.cpp
  orq/gui/components/cORQ_DlgEditAdapterBase.cpp
  orq/gui/components/cORQ_DlgEditAdapterGroup.cpp
  orq/gui/components/cORQ_DlgEditCameras.cpp
  orq/gui/components/cORQ_DlgEditReferences.cpp
  orq/gui/components/cORQ_DlgEditScales.cpp
  orq/gui/components/cORQ_DlgListImExport.cpp
  orq/gui/components/cORQ_DlgPointSelection.cpp
  orq/gui/measurement/cORQ_DlgCheckCamera.cpp
  orq/gui/measurement/cORQ_DlgCheckCameraColoredImages.cpp
  orq/gui/measurement/cORQ_DlgMeaImageInfo.cpp
  orq/gui/measurement/cORQ_DlgMeaRedoCalc.cpp
  orq/gui/measurement/cORQ_WgFixedReferencePoints.cpp
  orq/gui/measurement/cORQ_WgMeaDashboard.cpp
  orq/gui/measurement/cORQ_WgMeaMedium.cpp
  orq/gui/measurement/cORQ_WgMeaMinimal.cpp
  orq/gui/measurement/cORQ_WgMeaProject.cpp
  # test programs
  engine/filtergraph/FilterGraph/Graph_test.cpp
  engine/foundation/Telemetry/Telemetry_test.cpp
  engine/layers/base/LayerBase/Rotation_test.cpp
  engine/layers/base/MapObject/ObjectLayer_test.cpp
  engine/layers/base/MapObject/VectorEntity_test.cpp
  engine/layers/base/MapObject/VectorLayer_test.cpp
  engine/layers/models/Model/ObjData_test.cpp
  engine/layers/models/scene/Scene/SceneGraphLayer_test.cpp
  engine/layers/text/Slug/Slug_test.cpp
  engine/gpu/context/IContext_test.cpp
  engine/gpu/d3d11/Device_test.cpp
  engine/render/filters/Filters/SelectionFilter_test.cpp
  engine/render/filters/Filters/TransparencyFilter_test.cpp
  engine/render/shaders/Shaders/MeshShaders_test.cpp
  engine/resource/Resource/DiskCache_test.cpp
  engine/resource/Resource/Sources_test.cpp
  engine/sdk/Compositing/DefaultFilterStackGraph_test.cpp
  engine/sdk/Tarv/EngineResources_test.cpp
  orq/core/ORQ_API_Hostile_test.cpp
  orq/core/cORQ_InstanceKernel_test.cpp
  orq/core/cORQ_Instance_test.cpp
  orq/gui/measurement/cORQ_DlgAddImages_test.cpp
  orq/gui/measurement/cORQ_DlgCheckCamera_test.cpp
  orq/gui/measurement/cORQ_DlgMeaRedoCalc_test.cpp
  orq/gui/measurement/cORQ_WgMeaDashboard_test.cpp
  orq/gui/measurement/cORQ_WgMeaMedium_test.cpp
  orq/gui/measurement/cORQ_WgMeaProject_test.cpp
  platform/zeph/session/ZephProject_test.cpp
)
if(ORQ_FAST_BUILD)
  find_program(ORQ_LLD NAMES ld.lld)
  if(ORQ_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_link_options(-fuse-ld=lld)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without the time stamp in the precompiled header ccache can cache the
    # compiles that use it (with the sloppiness set in tools/env.sh).
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endif()

# Every target of the build tree below dir.
function(orq_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orq_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Headers worth precompiling: the standard library's, Qt's, GoogleTest's and
# JsonCpp's, none that depend on macros set by the file including them.
set(ORQ_PCH_HEADER_REGEX "^([a-z_]+|Q[A-Za-z]+|Qt[A-Za-z]+/Q[A-Za-z]+|gtest/gtest\\.h|gmock/gmock\\.h|json/[a-z]+\\.h)$")

function(orq_speed_up_target t)
  get_target_property(type ${t} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(srcdir ${t} SOURCE_DIR)
  get_target_property(sources ${t} SOURCES)
  set(plain "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$" OR src MATCHES "\\$<")
      continue()
    endif()
    set(own "")
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(v ${src} TARGET_DIRECTORY ${t} ${prop})
      if(v)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES
        SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${srcdir}/${src})
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST ORQ_UNITY_SKIP)
      set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(EXISTS ${src})
      list(APPEND plain ${src})
    endif()
  endforeach()
  list(LENGTH plain count)
  if(count EQUAL 0)
    return()
  endif()

  get_target_property(unity ${t} ORQ_UNITY)
  get_target_property(testProgram ${t} ORQ_TEST_PROGRAM)
  if(NOT t IN_LIST ORQ_UNITY_TARGETS AND NOT testProgram)
    set(unity OFF)
  endif()
  set(units ${count})
  if(NOT unity STREQUAL "OFF" AND (testProgram OR NOT type STREQUAL "EXECUTABLE") AND count GREATER 1)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${ORQ_UNITY_BATCH} UNITY_BUILD_UNIQUE_ID ORQ_UNITY_ID)
    math(EXPR units "(${count} + ${ORQ_UNITY_BATCH} - 1) / ${ORQ_UNITY_BATCH}")
  endif()

  get_target_property(pch ${t} ORQ_PCH)
  if(pch STREQUAL "OFF" OR units LESS 2)
    return()
  endif()
  # The headers two or more of the sources include, most used first.
  set(seen "")
  foreach(src IN LISTS plain)
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
    set(mine "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" h "${line}")
      if(h MATCHES "${ORQ_PCH_HEADER_REGEX}")
        list(APPEND mine ${h})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES mine)
    list(APPEND seen ${mine})
  endforeach()
  set(headers "")
  set(unique ${seen})
  list(REMOVE_DUPLICATES unique)
  foreach(h IN LISTS unique)
    set(n 0)
    foreach(s IN LISTS seen)
      if(s STREQUAL h)
        math(EXPR n "${n} + 1")
      endif()
    endforeach()
    if(n GREATER 1)
      list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
    endif()
  endforeach()
  if(headers)
    target_precompile_headers(${t} PRIVATE ${headers})
  endif()
endfunction()

function(orq_speed_up_build)
  if(NOT ORQ_FAST_BUILD)
    return()
  endif()
  orq_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    orq_speed_up_target(${t})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orq_speed_up_build)

# --- build information -------------------------------------------------------
set(ORQ_PRODUCT_NAME "ORQ")
set(ORQ_COMPANY_NAME "Velmar Optics")
string(TIMESTAMP ORQ_BUILD_YEAR "%Y")
set(ORQ_COPYRIGHT "Copyright (C) ${ORQ_BUILD_YEAR}")  # the company is appended where shown
set(ORQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ORQ_Version.h.in ${ORQ_GENERATED_DIR}/ORQ_Version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ORQ_Export.h.in ${ORQ_GENERATED_DIR}/ORQ_Export.h COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ORQ_APIVersion.h.in ${ORQ_GENERATED_DIR}/ORQ_APIVersion.h @ONLY)
add_library(orq_build_info INTERFACE)
target_include_directories(orq_build_info INTERFACE ${ORQ_GENERATED_DIR})

# --- libraries ---------------------------------------------------------------
# orq_add_library(name [IN_ORQ] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library of one subsystem folder; IN_ORQ puts it whole into libORQ.so.
function(orq_add_library name)
  cmake_parse_arguments(A "IN_ORQ" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC orq_build_info ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_IN_ORQ)
    set_property(GLOBAL APPEND PROPERTY ORQ_DELIVERABLE_LIBS ${name})
  endif()
endfunction()

# --- tests -------------------------------------------------------------------

# orq_add_test(name LABEL label [TSAN] [TIMEOUT s] SOURCES ... [DEPS ...])
# One test program per folder; each GoogleTest case becomes a ctest test so
# that ctest runs them in parallel. TSAN marks a program whose code runs many
# threads: tools/test.sh builds those (target tsan_tests) with ThreadSanitizer
# as well and runs them (in that build their label is tsan).
if(ORQ_TESTS)
  add_custom_target(tsan_tests)
endif()
function(orq_add_test name)
  if(NOT ORQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_TSAN AND ORQ_TSAN)
    # One label only: the discovered tests take a single value here.
    set(A_LABEL tsan)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES ORQ_TEST_PROGRAM TRUE)
  if(ORQ_FUZZ AND ORQ_FAST_BUILD)
    # Only the fuzz targets use coverage feedback; a test program's own code
    # needs none of it.
    get_target_property(options ${name} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${options})
  endif()
  if(ORQ_FAST_BUILD AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    # A test program's own code (fixtures, expectations, GoogleTest's macros)
    # compiles in less than half the time without optimisation and runs no
    # noticeably slower: the work is in the libraries, which keep -O1.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(A_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} orq_test_main GTest::gmock GTest::gtest Threads::Threads)
  if(ORQ_SHARD_TESTS)
    orq_add_test_shards(${name} "${A_LABEL}" ${A_TIMEOUT} ${A_SOURCES})
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
endfunction()

# With ORQ_SHARD_TESTS (tools/test.sh) a test program is not one ctest test
# per GoogleTest case but a few shards of about ORQ_TESTS_PER_SHARD cases
# each (GoogleTest's own sharding, GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX):
# under the sanitizers every process pays for loading the program and for
# the leak check at its exit, which for a case of a few milliseconds is most
# of its cost. The cases are counted in the sources (TEST, TEST_F, TEST_P,
# TYPED_TEST); a failing shard's output names the failing case.
option(ORQ_SHARD_TESTS "Run each test program as a few GoogleTest shards instead of one process per case" OFF)
set(ORQ_TESTS_PER_SHARD 8 CACHE STRING "GoogleTest cases per ctest shard with ORQ_SHARD_TESTS")
function(orq_add_test_shards name label timeout)
  set(cases 0)
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE)
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} found REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\(")
    list(LENGTH found n)
    math(EXPR cases "${cases} + ${n}")
  endforeach()
  math(EXPR shards "(${cases} + ${ORQ_TESTS_PER_SHARD} - 1) / ${ORQ_TESTS_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  # A shard runs its cases one after the other.
  math(EXPR shardTimeout "${timeout} * 3")
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}.shard${i} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}.shard${i} PROPERTIES
      LABELS "${label}" TIMEOUT ${shardTimeout}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# orq_add_scene_test(name LABEL label SOURCES files SCENES folder [DEPS ...])
# A test program of engine scenes: the tests run scripts of SCENES through
# tools/kterra-run and compare what it wrote (Scene/SceneTest.h).
function(orq_add_scene_test name)
  if(NOT ORQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL;SCENES" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SCENES)
    message(FATAL_ERROR "orq_add_scene_test(${name}): SCENES names no folder")
  endif()
  if(NOT IS_ABSOLUTE ${A_SCENES})
    set(A_SCENES ${CMAKE_CURRENT_SOURCE_DIR}/${A_SCENES})
  endif()
  if(NOT IS_DIRECTORY ${A_SCENES})
    message(FATAL_ERROR "orq_add_scene_test(${name}): the scenes folder '${A_SCENES}' does not exist")
  endif()
  orq_add_test(${name} LABEL ${A_LABEL} SOURCES ${A_SOURCES} DEPS orq_testing_scene ${A_DEPS})
  target_compile_definitions(${name} PRIVATE KTERRA_RUN="$<TARGET_FILE:kterra-run>" SCENES="${A_SCENES}")
  add_dependencies(${name} kterra-run)
endfunction()

# orq_add_fuzz(name SOURCE file CORPUS dir [DICT file] [MAX_LEN bytes] [DEPS ...])
# A parser's fuzz target: LLVMFuzzerTestOneInput in SOURCE. CORPUS is the
# target's minimised corpus kept in the repository (grown by tools/fuzz.sh),
# DICT a libFuzzer dictionary of the format's words, MAX_LEN the largest input
# tried (libFuzzer's guess stops at 4 KB, too small for most file formats).
# With ORQ_FUZZ it is a libFuzzer program that ctest runs over the stored
# corpus and then for a few seconds of fresh input; without, a plain program
# that replays the corpus.
set(ORQ_FUZZ_SECONDS 3 CACHE STRING "Seconds of fresh input per fuzz target in the test run")
function(orq_add_fuzz name)
  if(NOT ORQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE;CORPUS;DICT;MAX_LEN" "DEPS" ${ARGN})
  if(NOT A_CORPUS OR NOT IS_DIRECTORY ${A_CORPUS})
    message(FATAL_ERROR "orq_add_fuzz(${name}): the corpus folder '${A_CORPUS}' does not exist")
  endif()
  set(options -timeout=20 -rss_limit_mb=2048)
  if(A_DICT)
    if(NOT IS_ABSOLUTE ${A_DICT})
      set(A_DICT ${CMAKE_CURRENT_SOURCE_DIR}/${A_DICT})
    endif()
    if(NOT EXISTS ${A_DICT})
      message(FATAL_ERROR "orq_add_fuzz(${name}): the dictionary '${A_DICT}' does not exist")
    endif()
    list(APPEND options -dict=${A_DICT})
  endif()
  if(A_MAX_LEN)
    list(APPEND options -max_len=${A_MAX_LEN})
  endif()
  add_executable(${name} ${A_SOURCE})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  if(ORQ_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # New inputs go into the build folder's corpus; the stored one stays
    # read-only here and is grown only by tools/fuzz.sh.
    add_test(NAME fuzz.${name}
      COMMAND ${name} -max_total_time=${ORQ_FUZZ_SECONDS} ${options} -print_final_stats=0 ${work} ${A_CORPUS})
    # What tools/fuzz.sh needs to run and minimise this target.
    list(JOIN options " " options_text)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.conf
      CONTENT "FUZZ_PROGRAM='$<TARGET_FILE:${name}>'\nFUZZ_CORPUS='${A_CORPUS}'\nFUZZ_WORK='${work}'\nFUZZ_OPTIONS='${options_text}'\n")
  else()
    target_link_libraries(${name} PRIVATE orq_fuzz_replay)
    add_test(NAME fuzz.${name} COMMAND ${name} ${A_CORPUS})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# orq_add_benchmark(name SOURCES ... [DEPS ...]): Google Benchmark, built only
# with ORQ_BENCH (a Release build), never run by the tests.
function(orq_add_benchmark name)
  if(NOT ORQ_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()
