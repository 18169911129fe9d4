# Copies the ONNX Runtime library into the build's resources when it is exactly the pinned
# build; otherwise removes any stale copy and warns (the SwiftF0 tests then skip and say
# why). Run with -DSRC= -DDST= -DBYTES= -DSHA256=.
if(NOT EXISTS "${SRC}")
  file(REMOVE "${DST}")
  message(WARNING "ONNX Runtime library ${SRC} is missing (run scripts/setup.sh); SwiftF0 stays unavailable in this build")
  return()
endif()
file(SIZE "${SRC}" size)
file(SHA256 "${SRC}" sha)
if(NOT size EQUAL BYTES OR NOT sha STREQUAL SHA256)
  file(REMOVE "${DST}")
  message(WARNING "ONNX Runtime library ${SRC} is ${size} bytes/${sha}, expected ${BYTES} bytes/${SHA256}; not copied")
  return()
endif()
get_filename_component(dir "${DST}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
