# Runs measure_photographs (HOST) as a first user would: on photographs
# rendered by the kernel's generator (SYNTH) into FOLDER, with the camera's
# IOR file and the reference set's OBC file. The recipe measures; a run
# without a reference set, with black targets searched for white ones, or
# with the 12-segment codes on 14-segment targets fails, and the library's
# log then names what to change.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/scene)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                        ${SYNTH} --out ${FOLDER}/scene --photo --images 4 --reference 8 --coded 12 --uncoded 6 --seed 3
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${err}")
endif()

# The camera's IOR file from the generator's truth ("camera W H sw sh ck
# xh yh a1 a2 a3 b1 b2 c1 c2"), every parameter held.
file(STRINGS ${FOLDER}/scene/truth.txt camera REGEX "^camera ")
string(REPLACE " " ";" camera "${camera}")
list(GET camera 1 width)
list(GET camera 2 height)
list(GET camera 3 sensorWidth)
list(GET camera 4 sensorHeight)
list(GET camera 5 ck)
string(REPLACE "-" "" ck "${ck}")
set(ior "ZEPH-IOR 1\nname = \"rendered camera\"\nresolution_x = ${width}\nresolution_y = ${height}\n")
string(APPEND ior "sensor_width = ${sensorWidth}\nsensor_height = ${sensorHeight}\nck = ${ck}\n")
set(index 6)
foreach(key xh yh a1 a2 a3 b1 b2 c1 c2)
  list(GET camera ${index} value)
  string(APPEND ior "${key} = ${value}\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${FOLDER}/scene/camera.ior "${ior}")
file(GLOB photographs ${FOLDER}/scene/view_*.pgm)

# One run in folders of its own: its exit code, output and log.
function(MeasureOnce name expectFailure)
  set(home ${FOLDER}/${name})
  file(MAKE_DIRECTORY ${home})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            QT_QPA_PLATFORM=offscreen
            XDG_CONFIG_HOME=${home}/config
            XDG_DATA_HOME=${home}/data
            XDG_RUNTIME_DIR=${home}/runtime
            ORQ_APPDATA_DIR=${home}/appdata
            ORQ_DOCUMENTS_DIR=${home}/documents
            ZEPH_DATA_DIR=${home}/kernel
            LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS}
            ${HOST} ${ARGN}
    WORKING_DIRECTORY ${home}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(log "")
  if(EXISTS ${home}/appdata/ORQ.log)
    file(READ ${home}/appdata/ORQ.log log)
  endif()
  if(expectFailure AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: measured where it should have failed:\n${out}${err}")
  elseif(NOT expectFailure AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: ended with ${rc}:\n${out}${err}\nORQ.log:\n${log}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_log "${log}" PARENT_SCOPE)
endfunction()

function(ExpectInLog name)
  foreach(text IN LISTS ARGN)
    string(FIND "${run_log}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the log does not say \"${text}\":\n${run_log}")
    endif()
  endforeach()
endfunction()

set(scene ${FOLDER}/scene)
MeasureOnce(recipe FALSE ${scene}/camera.ior ${scene}/reference.obc ${photographs})
foreach(expected "4 of 4 images oriented" "points written to Photographs.obc")
  string(FIND "${run_out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "recipe: did not print \"${expected}\":\n${run_out}")
  endif()
endforeach()

# Each first mistake: the failure's line names the setting and where the
# whole protocol is.
set(failed "the bundle adjustment found no result")
set(protocol "Photographs/Photographs.xpk")
MeasureOnce(no_reference TRUE ${scene}/camera.ior none ${photographs})
ExpectInLog(no_reference "${failed}" "no reference set" "too few reference points: 0 of its" "${protocol}")
MeasureOnce(black TRUE ${scene}/camera.ior ${scene}/reference.obc ${photographs} --black)
ExpectInLog(black "${failed}" "the targets look white" "target colour (iMeasureColor: black)" "${protocol}")
MeasureOnce(twelve_segments TRUE ${scene}/camera.ior ${scene}/reference.obc ${photographs} --codes 0)
ExpectInLog(twelve_segments "${failed}" "too few coded targets were read"
            "code set \"147\" (12 ring segments): the template's code set (iMeasureCode)" "${protocol}")

file(REMOVE_RECURSE ${FOLDER})
