# Writes the size and SHA-256 of the built companion module into a source file, so the
# program loads only the module it was built with. Run with -DMODULE=<file> -DOUT=<file>.
file(SIZE ${MODULE} size)
file(SHA256 ${MODULE} digest)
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
