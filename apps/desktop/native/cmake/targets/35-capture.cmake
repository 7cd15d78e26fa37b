# System-audio capture: the screen-capture binding (backed by the default sink's
# monitor on the sound server) and the engine's remote-caller source.
add_library(plimo_capture STATIC
  src/platform/screen_capture.cpp
  src/platform/pulse_screen_capture.cpp
  src/audio/system_capture.cpp)
target_link_libraries(plimo_capture PUBLIC plimo_devices PRIVATE plimo_warnings)

plimo_test(capture_tests
  SOURCES tests/capture/system_capture_test.cpp tests/capture/audio_output_handler_test.cpp
  LIBS plimo_capture plimo_fake_audio_host
  LABELS unit)

plimo_test(capture_integration_tests
  SOURCES tests/capture/system_capture_integration_test.cpp
  LIBS plimo_capture plimo_sound_server_support
  LABELS integration)

plimo_test(capture_stalled_server_tests
  SOURCES tests/capture/stalled_server_capture_test.cpp
  LIBS plimo_capture plimo_sound_server_support
  LABELS integration)
