# The installation (`make install`, `make package`), laid out as Linux audio programs are
# under a prefix:
#   bin/merrow
#   lib/merrow/libonnxruntime.so.1.26.0            found by the runtime locator beside bin/
#   lib/tessarynth/plugins/Tessarynth.vst3          the companion, where merrow looks for it
#   lib/vst3/Tessarynth.vst3 -> ../tessarynth/...   the same bundle for other hosts
#   share/applications, share/mime/packages, share/icons/hicolor, share/doc/merrow,
#   share/man/man1/merrow.1.gz
# The build tree keeps bin/ and lib/ the same way, so a program that runs from the build
# runs installed. Fixed "lib", never lib64 or a multiarch folder: the program finds its
# companion and its runtime at bin/../lib.
if(NOT TARGET merrow OR NOT TARGET tessarynth-module)
  return()
endif()

install(TARGETS merrow RUNTIME DESTINATION bin)
# A stripped program keeps the compilers' .comment notes unless asked: they go as Debian's
# dh_strip takes them off.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/merrow\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
# Shared objects are data to the loader: 0644, as Debian installs them.
install(DIRECTORY ${TESSARYNTH_BUNDLE_DIR} DESTINATION lib/tessarynth/plugins)
# `cmake --install --strip` (scripts/install.sh, the package) strips the program through
# install(TARGETS); the module is stripped here as dh_strip strips a shared object. The program
# checks the module's loaded image, which stripping leaves as it is. ONNX Runtime comes
# stripped and pinned by its digest, so it is installed as it is.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/tessarynth/plugins/Tessarynth.vst3/Contents/x86_64-linux/Tessarynth.so\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
# A symbolic link is installed as one.
install(FILES ${CMAKE_BINARY_DIR}/lib/vst3/Tessarynth.vst3 DESTINATION lib/vst3)
# Absent when the set-up could not fetch it: the installed program then runs YIN and says so.
install(FILES ${MERROW_RESOURCES_DIR}/libonnxruntime.so.1.26.0 DESTINATION lib/merrow OPTIONAL)

set(merrow_desktop_dir ${PROJECT_SOURCE_DIR}/resources/merrow/desktop)
configure_file(${merrow_desktop_dir}/merrow.desktop.in
               ${CMAKE_BINARY_DIR}/share/applications/${MERROW_APP_ID}.desktop @ONLY)
configure_file(${merrow_desktop_dir}/merrow-mime.xml
               ${CMAKE_BINARY_DIR}/share/mime/packages/${MERROW_APP_ID}.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/applications/${MERROW_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/share/mime/packages/${MERROW_APP_ID}.xml DESTINATION share/mime/packages)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/merrow/icon/merrow-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${MERROW_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/pitch-core/swift-f0.LICENSE DESTINATION share/doc/merrow)
# ONNX Runtime's licence (the npm package carries none): MIT, Microsoft's notice.
install(FILES ${PROJECT_SOURCE_DIR}/resources/onnx-core/onnxruntime.LICENSE DESTINATION share/doc/merrow)

# The manual page names the installation's own folders, so it is written for the prefix it is
# installed under (`cmake --install --prefix`), at installation, from a scratch folder of its
# own (the build tree is only read then). The build tree keeps one for itself as the
# installation it is laid out as.
set(merrow_manual_page ${PROJECT_SOURCE_DIR}/products/merrow/man/merrow.1.in)
set(merrow_manual ${CMAKE_BINARY_DIR}/share/man/man1/merrow.1.gz)
add_custom_command(OUTPUT ${merrow_manual}
  COMMAND ${CMAKE_COMMAND} -DPAGE=${merrow_manual_page} -DPREFIX=${CMAKE_BINARY_DIR} -DOUTPUT=${merrow_manual}
          -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
  DEPENDS ${merrow_manual_page} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
  COMMENT "Writing the manual page"
  VERBATIM)
install(CODE "
  if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY \"\$ENV{TMPDIR}\")
    set(manual_scratch \"\$ENV{TMPDIR}\")
  else()
    set(manual_scratch /tmp)
  endif()
  string(RANDOM LENGTH 12 manual_tag)
  set(manual_scratch \"\${manual_scratch}/merrow-manual-\${manual_tag}\")
  execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${merrow_manual_page} \"-DPREFIX=\${CMAKE_INSTALL_PREFIX}\"
                          \"-DOUTPUT=\${manual_scratch}/merrow.1.gz\" -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${manual_scratch}/merrow.1.gz\")
  file(REMOVE_RECURSE \"\${manual_scratch}\")")

# Everything the installation copies out of the build: scripts/install.sh refuses to install
# while a dry run of this target has work to do.
add_custom_target(merrow-installation ALL DEPENDS ${merrow_manual})
add_dependencies(merrow-installation merrow tessarynth-module onnx-runtime-resource)

# Straight into a live prefix (no DESTDIR, as `sudo make install` does), the desktop's caches
# learn the new entry, type and icons; a package leaves that to the system's triggers.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/refresh-desktop-caches.sh \"\${CMAKE_INSTALL_PREFIX}\")
  endif()")

if(MERROW_BUILD_TESTS)
  set(merrow_install_tests ${PROJECT_SOURCE_DIR}/products/merrow/install-tests)
  add_test(NAME merrow.desktop-entry
    COMMAND ${merrow_install_tests}/desktop_entry_check.sh
            ${CMAKE_BINARY_DIR}/share/applications/${MERROW_APP_ID}.desktop
            ${CMAKE_BINARY_DIR}/share/mime/packages/${MERROW_APP_ID}.xml
            ${CMAKE_BINARY_DIR}/install-tests/desktop-entry)
  # `make install` and `make uninstall` from a scratch copy of the project over this tree.
  add_test(NAME merrow.install
    COMMAND ${merrow_install_tests}/install_check.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${CMAKE_BINARY_DIR}/install-tests/install)
  # `make install` on a small tree of its own: it never builds.
  add_test(NAME merrow.install-builds-nothing
    COMMAND ${merrow_install_tests}/make_install_check.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/install-tests/install-builds-nothing)
  add_test(NAME merrow.help
    COMMAND ${merrow_install_tests}/help_check.sh $<TARGET_FILE:merrow> ${PROJECT_SOURCE_DIR}/README.md
            ${merrow_manual_page})
  set_tests_properties(merrow.desktop-entry merrow.install merrow.install-builds-nothing merrow.help PROPERTIES
    LABELS merrow-install SKIP_RETURN_CODE 77)
  # The package as users install it; a sanitized program is no user's program.
  if(NOT MERROW_SANITIZE)
    add_test(NAME merrow.package
      COMMAND ${CMAKE_COMMAND} -E env DEB_COMPRESSION=gzip
              ${merrow_install_tests}/package_check.sh
              ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-tests/package)
    set_tests_properties(merrow.package PROPERTIES LABELS merrow-install SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endif()
