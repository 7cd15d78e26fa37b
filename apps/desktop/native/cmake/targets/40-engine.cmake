# The engine's heart: the pipeline the commands drive and the audio thread that
# moves every microphone sample through suppression and the effect to the output.
add_library(plimo_engine STATIC
  src/audio/pipeline.cpp
  src/audio/audio_thread.cpp)
target_include_directories(plimo_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_engine
  PUBLIC plimo_dsp plimo_denoise plimo_devices plimo_capture plimo_common
  PRIVATE plimo_warnings)

plimo_test(engine_tests
  SOURCES tests/engine/remote_source_test.cpp tests/engine/process_loop_test.cpp
          tests/engine/pipeline_test.cpp
  LIBS plimo_engine plimo_fake_audio_host
  LABELS unit)

plimo_test(engine_integration_tests
  SOURCES tests/engine/engine_integration_test.cpp
  LIBS plimo_engine plimo_sound_server_support
  LABELS integration)

# Figures, not a test (run bench/latency.sh): latency through a private sound
# server and the processing loop's CPU time.
if(PLIMO_BUILD_BENCH)
  add_executable(plimo_latency_probe bench/latency_probe.cpp)
  target_link_libraries(plimo_latency_probe PRIVATE plimo_engine PkgConfig::PULSE_SIMPLE plimo_warnings)
endif()
