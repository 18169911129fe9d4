# Writes the size and SHA-256 of the built companion module's loaded image into a source file,
# so the program loads only the module it was built with, stripped or not.
# Run with -DTOOL=<merrow-companion-identity> -DMODULE=<file> -DOUT=<file>.
execute_process(COMMAND ${TOOL} ${MODULE} OUTPUT_VARIABLE measured RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT measured MATCHES "^([0-9]+) ([0-9a-f]+)$")
  message(FATAL_ERROR "could not measure the companion module ${MODULE}: ${failed}")
endif()
set(size ${CMAKE_MATCH_1})
set(digest ${CMAKE_MATCH_2})
set(text "// Generated from the built companion module; do not edit.
#include \"merrow/companion_identity.hpp\"

namespace merrow {

vst3_host_core::CompanionIdentity companion_identity() { return {${size}u, \"${digest}\"}; }

}  // namespace merrow
")
# Rewritten only when it changes, so an unchanged module rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
