# The SwiftF0 model, embedded in pitch-core as read-only bytes with its length and SHA-256
# fixed here as the model's identity. The model is committed in resources/pitch-core; without
# the file the build still succeeds, and SwiftF0 reports that the model is unavailable.
set(merrow_committed_model "${PROJECT_SOURCE_DIR}/resources/pitch-core/swift-f0.onnx")
# Named anew so that a build folder configured when the model lay outside the tree picks
# up the committed one.
set(MERROW_SWIFT_F0_MODEL_FILE "${merrow_committed_model}" CACHE FILEPATH "The SwiftF0 model file to embed")
set(MERROW_SWIFT_F0_MODEL "${MERROW_SWIFT_F0_MODEL_FILE}")

set(SWIFT_F0_MODEL_FILE "${MERROW_SWIFT_F0_MODEL}")
set(_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/swift_f0_model_data.cpp")
# Re-run the configuration when the model appears, changes or goes away.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MERROW_SWIFT_F0_MODEL}")
if(EXISTS "${MERROW_SWIFT_F0_MODEL}" AND NOT IS_DIRECTORY "${MERROW_SWIFT_F0_MODEL}")
  file(SIZE "${MERROW_SWIFT_F0_MODEL}" SWIFT_F0_MODEL_BYTES)
  file(SHA256 "${MERROW_SWIFT_F0_MODEL}" SWIFT_F0_MODEL_SHA256)
  # The committed model is the one its checksum file names: a damaged checkout stops here
  # instead of embedding a model the session would refuse.
  if(MERROW_SWIFT_F0_MODEL STREQUAL merrow_committed_model)
    file(READ "${merrow_committed_model}.sha256" _committed_sum)
    string(SUBSTRING "${_committed_sum}" 0 64 _committed_sum)
    if(NOT "${_committed_sum}" STREQUAL "${SWIFT_F0_MODEL_SHA256}")
      message(FATAL_ERROR "${merrow_committed_model} has SHA-256 ${SWIFT_F0_MODEL_SHA256}, "
                          "its checksum file says ${_committed_sum}")
    endif()
  endif()
  # Quoted for the assembler's .incbin inside a C++ string literal.
  string(REPLACE "\\" "\\\\\\\\" SWIFT_F0_MODEL_ASM_PATH "${MERROW_SWIFT_F0_MODEL}")
  string(REPLACE "\"" "\\\\\\\"" SWIFT_F0_MODEL_ASM_PATH "${SWIFT_F0_MODEL_ASM_PATH}")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/swift_f0_model_data.cpp.in "${_generated}" @ONLY)
  set_source_files_properties("${_generated}" PROPERTIES OBJECT_DEPENDS "${MERROW_SWIFT_F0_MODEL}")
  message(STATUS "SwiftF0 model: ${MERROW_SWIFT_F0_MODEL} (${SWIFT_F0_MODEL_BYTES} bytes)")
else()
  set(SWIFT_F0_MODEL_BYTES 0)
  set(SWIFT_F0_MODEL_SHA256 "")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/swift_f0_model_none.cpp.in "${_generated}" @ONLY)
  message(STATUS "SwiftF0 model: ${MERROW_SWIFT_F0_MODEL} not found; SwiftF0 stays unavailable")
endif()
target_sources(pitch-core-swift-f0 PRIVATE "${_generated}")

if(TARGET pitch-core-tests)
  merrow_test_paths(pitch-core-tests ORT_TEST_RESOURCES_DIR "${MERROW_RESOURCES_DIR}")
  merrow_onnx_test_models(pitch-core-tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_swift_f0_stand_ins.py
    ${CMAKE_CURRENT_BINARY_DIR}/swift-f0-stand-ins
    frame_probe.onnx range_echo.onnx confidence_echo.onnx swapped_outputs.onnx extra_input.onnx wrong_shape.onnx
    float_pitch.onnx endless.onnx)
endif()
