# Runs a host program (HOST) in a fresh folder (FOLDER) whose subfolders
# stand in for the user's settings, application data, documents, kernel
# database and session runtime folder (without one Qt makes its own in
# TMPDIR and leaves it there), as README's "Using libORQ.so from a host"
# describes; fails when the program ends with anything but 0. Used with -P,
# or included with HOST and FOLDER set (RunOrqHost).
function(RunOrqHost host folder)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            QT_QPA_PLATFORM=offscreen
            XDG_CONFIG_HOME=${folder}/config
            XDG_DATA_HOME=${folder}/data
            XDG_RUNTIME_DIR=${folder}/runtime
            ORQ_APPDATA_DIR=${folder}/appdata
            ORQ_DOCUMENTS_DIR=${folder}/documents
            ZEPH_DATA_DIR=${folder}/kernel
            LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS}
            ${host}
    WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT rc EQUAL 0)
    if(EXISTS ${folder}/appdata/ORQ.log)
      file(READ ${folder}/appdata/ORQ.log log)
      message("ORQ.log:\n${log}")
    endif()
    message(FATAL_ERROR "${host} ended with ${rc}")
  endif()
  # What the host printed shows the calls really ran: the library's version,
  # the project folder under ORQ_DOCUMENTS_DIR, the created items.
  foreach(expected "library: " "projects are kept in ${folder}/documents/ORQ-Projects" "camera /catalog/"
                   "template /catalog/" "template(s) in the catalogue")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${host} did not print \"${expected}\"")
    endif()
  endforeach()
  # The standard output is the host's: every line is one the host printed
  # (the library and its engine log to ORQ.log, never there).
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^(ORQ headers |library: |projects are kept in |camera /catalog/|template /catalog/|[0-9]+ template\\(s\\) in the catalogue)"
       OR line MATCHES "\r")
      message(FATAL_ERROR "${host}'s standard output holds a line the host did not print: \"${line}\"")
    endif()
  endforeach()
  # Where the library wrote: the folders the variables name, nothing else.
  foreach(written appdata/ORQ.log config)
    if(NOT EXISTS ${folder}/${written})
      message(FATAL_ERROR "${host} left no ${written} in ${folder}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  RunOrqHost(${HOST} ${FOLDER})
  file(REMOVE_RECURSE ${FOLDER})
endif()
