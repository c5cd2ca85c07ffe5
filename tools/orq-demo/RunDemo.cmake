# Runs the demo in a fresh folder, as a host starts it, and removes the
# folder afterwards (the scene's images are large).
file(REMOVE_RECURSE ${FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp
                        ${DEMO} ${FOLDER} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${FOLDER})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orq-demo ended with ${rc}")
endif()
