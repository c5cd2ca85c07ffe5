# Fails when libORQ.so holds the kernel stand-in's test hooks: the names of
# the environment variables through which tests make kernel steps fail must
# not appear in the product.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LIBRARY} found REGEX "ZEPH_FAIL|ZEPH_UPDATE_TIMEOUT_MS|ZEPH_MAX_FILE_BYTES")
if(found)
  message(FATAL_ERROR "${LIBRARY} contains test hooks: ${found}")
endif()
