# Runs the demo in a fresh folder, as a user starts it there: with no
# argument, so that it writes into its default folder, which is relative
# (./orq-demo-output). Checks the picture of the 3D view it writes (when
# CHECK names the checker) and removes the folder afterwards (the scene's
# images are large).
#
# Qt keeps its runtime folder in XDG_RUNTIME_DIR, as a user's session sets
# it; without one it makes runtime-<user> in TMPDIR and leaves it there. The
# demo gets both in the folder (Qt makes the runtime folder itself, owner
# only as it wants it), and leaves nothing in its TMPDIR.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER} ${FOLDER}/tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp
                        TMPDIR=${FOLDER}/tmp XDG_RUNTIME_DIR=${FOLDER}/runtime
                        ${DEMO}
                WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE rc)
set(picture_rc 0)
if(rc EQUAL 0 AND CHECK)
  execute_process(COMMAND ${CHECK} ${FOLDER}/orq-demo-output/results/measurement-3d.png RESULT_VARIABLE picture_rc)
endif()
file(GLOB left RELATIVE ${FOLDER}/tmp ${FOLDER}/tmp/* ${FOLDER}/tmp/.*)
file(REMOVE_RECURSE ${FOLDER})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orq-demo ended with ${rc}")
endif()
if(left)
  message(FATAL_ERROR "orq-demo left ${left} in its TMPDIR")
endif()
if(NOT picture_rc EQUAL 0)
  message(FATAL_ERROR "the demo's picture of the 3D view does not show the measurement (${picture_rc})")
endif()
