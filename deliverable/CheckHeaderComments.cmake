# Reads the C API header and fails on an exported function without a
# comment of its own: the line above each "ORQ_API" declaration must end a
# comment, and no other declaration may stand between that comment and it.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${HEADER} lines)
set(previous "")
set(undocumented "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^ORQ_API [^(]* ([A-Za-z0-9_]+)\\(")
    set(name ${CMAKE_MATCH_1})
    math(EXPR count "${count} + 1")
    if(NOT previous MATCHES "\\*/[ \t]*$")
      list(APPEND undocumented ${name})
    endif()
  endif()
  # Continuation lines of a declaration's parameters count as the
  # declaration: a comment is needed right above its first line.
  set(previous "${line}")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares no ORQ_API function")
endif()
if(undocumented)
  list(JOIN undocumented "\n  " text)
  message(FATAL_ERROR "exported functions without a comment of their own in ${HEADER}:\n  ${text}")
endif()
message(STATUS "${count} exported functions, each with its comment")
