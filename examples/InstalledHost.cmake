# A host built outside the source tree against an installed ORQ: installs
# the build (BUILD_DIR) into WORK/prefix, builds SOURCE/minimal_host.c with
# the compile and link lines of orq.pc and as a CMake project with
# find_package(ORQ), and runs both programs (RunHost.cmake).
include(${RUN_HOST})
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

# What the prefix must hold, and what it must not: the public headers only.
set(libdir ${prefix}/${LIBDIR})
file(GLOB sonames ${libdir}/libORQ.so.*)
file(GLOB headers RELATIVE ${prefix}/include/orq ${prefix}/include/orq/*)
list(SORT headers)
if(NOT headers STREQUAL "ORQ_API.h;ORQ_APIVersion.h;ORQ_Export.h;ORQ_ReturnCodes.h")
  message(FATAL_ERROR "include/orq holds ${headers}")
endif()
file(GLOB_RECURSE everything RELATIVE ${prefix} ${prefix}/*.h ${prefix}/*.hpp)
list(LENGTH everything header_count)
if(NOT header_count EQUAL 4)
  message(FATAL_ERROR "headers beyond include/orq were installed: ${everything}")
endif()
file(READ ${prefix}/include/orq/ORQ_API.h api)
if(api MATCHES "#include [<\"](Q|cORQ|ORQ_Settings|ORQ_Log|ORQ_WideText)")
  message(FATAL_ERROR "ORQ_API.h includes a private or Qt header")
endif()
foreach(file bin/kterra-run)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
if(NOT sonames)
  message(FATAL_ERROR "no versioned libORQ.so was installed")
endif()
execute_process(COMMAND objdump -p ${libdir}/libORQ.so OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "SONAME +libORQ\\.so\\.[0-9]+\n")
  message(FATAL_ERROR "the installed libORQ.so has no versioned SONAME")
endif()

# 1. pkg-config: the compile and link lines of README.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(MAKE_DIRECTORY ${WORK}/pkgconfig-host)
file(COPY ${SOURCE}/minimal_host.c DESTINATION ${WORK}/pkgconfig-host)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags orq OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc1)
execute_process(COMMAND ${PKG_CONFIG} --libs orq OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT libs MATCHES "-lORQ")
  message(FATAL_ERROR "pkg-config does not know orq: '${cflags}' '${libs}'")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
execute_process(COMMAND ${CC} ${COMPILE_FLAGS} ${cflags} -c minimal_host.c -o minimal_host.o
                WORKING_DIRECTORY ${WORK}/pkgconfig-host RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling with pkg-config's flags failed: ${err}")
endif()
execute_process(COMMAND ${CC} ${LINK_FLAGS} minimal_host.o ${libs} -Wl,-rpath,${libdir} -o minimal_host
                WORKING_DIRECTORY ${WORK}/pkgconfig-host RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking with pkg-config's flags failed: ${err}")
endif()
RunOrqHost(${WORK}/pkgconfig-host/minimal_host ${WORK}/pkgconfig-run)

# 2. find_package(ORQ): the examples' own CMakeLists.txt, copied out of the tree.
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/minimal_host.c ${SOURCE}/measure_photographs.c
     DESTINATION ${WORK}/cmake-host)
string(REPLACE ";" " " compile_flags "${COMPILE_FLAGS}")
string(REPLACE ";" " " link_flags "${LINK_FLAGS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/cmake-host -B ${WORK}/cmake-host/build -G ${GENERATOR}
                        -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
                        "-DCMAKE_C_FLAGS=${compile_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring a host with find_package(ORQ) failed: ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-host/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building a host with find_package(ORQ) failed: ${out}${err}")
endif()
RunOrqHost(${WORK}/cmake-host/build/minimal_host ${WORK}/cmake-run)

file(REMOVE_RECURSE ${WORK})
