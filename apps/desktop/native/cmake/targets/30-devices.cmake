# The audio-device layer: one shared libpulse connection, the libpulse host, the
# engine's device list and device streams; a fake host for unit tests.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

add_library(plimo_devices STATIC
  src/platform/pulse_context.cpp
  src/platform/pulse_host.cpp
  src/platform/audio_host.cpp
  src/audio/mod.cpp)
target_link_libraries(plimo_devices PUBLIC plimo_common PkgConfig::PULSE PRIVATE plimo_warnings)

add_library(plimo_fake_audio_host STATIC src/platform/fake_audio_host.cpp)
target_link_libraries(plimo_fake_audio_host PUBLIC plimo_devices PRIVATE plimo_warnings)

# Test helpers around a private sound server, for every test that needs real devices.
if(PLIMO_BUILD_TESTS)
  add_library(plimo_sound_server_support STATIC
    tests/support/sound_server.cpp
    tests/support/signal_io.cpp)
  target_include_directories(plimo_sound_server_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(plimo_sound_server_support PRIVATE
    PLIMO_SOUND_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/../../../scripts/sound-server.sh")
  target_link_libraries(plimo_sound_server_support PUBLIC plimo_common PkgConfig::PULSE PkgConfig::PULSE_SIMPLE GTest::gtest
    PRIVATE plimo_warnings)
endif()

plimo_test(devices_tests
  SOURCES tests/devices/device_list_test.cpp tests/devices/stream_callbacks_test.cpp
  LIBS plimo_fake_audio_host
  LABELS unit)

plimo_test(devices_integration_tests
  SOURCES tests/devices/pulse_devices_test.cpp
  LIBS plimo_devices plimo_sound_server_support
  LABELS integration)

# A sound server that stops answering, met by the device layer and by the engine's start.
plimo_test(devices_stalled_server_tests
  SOURCES tests/devices/stalled_server_test.cpp
  LIBS plimo_engine plimo_sound_server_support
  LABELS integration)

# Prints the round-trip latency of an output and an input stream (not a test).
if(PLIMO_BUILD_BENCH)
  add_executable(devices_latency_bench bench/devices/round_trip_latency.cpp)
  target_link_libraries(devices_latency_bench PRIVATE plimo_devices plimo_warnings)
endif()
