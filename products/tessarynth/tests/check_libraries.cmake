# The module loads on a machine that has only a host installed: it needs nothing beyond the
# C and C++ runtimes, libm and the dynamic loader, X11/xcb libraries where the editor draws
# with them, and the desktop's font stack (FreeType and HarfBuzz, which every desktop's
# toolkit loads; Debian ships no position-independent static build of either). Everything
# else is linked in or header-only. Checked on the module's own
# DT_NEEDED entries and on the whole set ldd resolves.
# Usage: cmake -DMODULE=<path to Tessarynth.so> -P check_libraries.cmake
set(runtime "libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1|ld-linux-x86-64\\.so\\.2|libdl\\.so\\.2|libpthread\\.so\\.0|librt\\.so\\.1")
set(x11 "libX11\\.so\\.6|libX11-xcb\\.so\\.1|libxcb(-[a-z0-9]+)*\\.so\\.[0-9]+|libXau\\.so\\.6|libXdmcp\\.so\\.6")
set(fonts "libfreetype\\.so\\.6|libharfbuzz\\.so\\.0")
# What libXdmcp, FreeType and HarfBuzz themselves need on Debian, allowed only through them.
set(closure "libbsd\\.so\\.0|libmd\\.so\\.0|libpng16\\.so\\.16|libz\\.so\\.1|libbrotlidec\\.so\\.1|libbrotlicommon\\.so\\.1|libglib-2\\.0\\.so\\.0|libgraphite2\\.so\\.3|libpcre2-8\\.so\\.0")

execute_process(COMMAND readelf -d ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${dynamic}")
set(refused "")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
  list(APPEND needed ${name})
  if(NOT name MATCHES "^(${runtime}|${x11}|${fonts})$")
    list(APPEND refused ${name})
  endif()
endforeach()

execute_process(COMMAND ldd ${MODULE} OUTPUT_VARIABLE resolved RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" resolved_lines "${resolved}")
foreach(line IN LISTS resolved_lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE "^([^ ]+).*" "\\1" name "${line}")
  get_filename_component(name "${name}" NAME)
  if(line MATCHES "not found")
    list(APPEND refused "${name} (not found)")
  elseif(NOT name MATCHES "^(linux-vdso\\.so\\.1|${runtime}|${x11}|${fonts}|${closure})$")
    list(APPEND refused "${name} (through ldd)")
  endif()
endforeach()

list(REMOVE_DUPLICATES refused)
if(refused)
  list(JOIN refused ", " text)
  message(FATAL_ERROR "the module needs libraries a host machine may lack: ${text}\n${resolved}")
endif()
list(JOIN needed ", " text)
message(STATUS "the module needs only: ${text}")
