# Signal processing that needs no device: the engine status, the WAV recorder and
# the voice effects.
add_library(plimo_dsp STATIC
  src/audio/state.cpp
  src/audio/recorder.cpp
  src/audio/voice_fx.cpp)
target_include_directories(plimo_dsp PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_dsp PUBLIC plimo_common nlohmann_json::nlohmann_json PRIVATE plimo_warnings)
# The effects' outputs are defined by the exact order of float operations: no fused
# multiply-add, no reassociation.
set_source_files_properties(src/audio/voice_fx.cpp tests/dsp/voice_fx_test.cpp
  PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")

plimo_test(dsp_tests
  SOURCES tests/dsp/state_test.cpp tests/dsp/recorder_test.cpp tests/dsp/voice_fx_test.cpp
  LIBS plimo_dsp
  LABELS unit)
