# The virtual-microphone installer and its commands; the dispatcher reaches them
# through plimo_commands.
add_library(plimo_installer STATIC
  src/installer.cpp
  src/installer_commands.cpp
  src/platform/program_output.cpp)
target_include_directories(plimo_installer PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_installer
  PUBLIC plimo_framework plimo_common nlohmann_json::nlohmann_json
  PRIVATE plimo_warnings)
target_link_libraries(plimo_commands PUBLIC plimo_installer)

plimo_test(installer_tests
  SOURCES tests/installer/installer_test.cpp tests/installer/installer_commands_test.cpp
  LIBS plimo_installer
  LABELS unit)

# The Linux driver scripts against a private sound server without test devices. They
# all rebuild the one bundle in the source tree's target/driver, so one at a time.
plimo_test(driver_scripts_tests
  SOURCES tests/installer/driver_scripts_test.cpp
  LIBS plimo_installer plimo_devices plimo_sound_server_support
  LABELS integration
  RESOURCE_LOCK driver_bundle)
if(TARGET driver_scripts_tests)
  target_compile_definitions(driver_scripts_tests PRIVATE
    PLIMO_SCRIPTS_DIR="${PROJECT_SOURCE_DIR}/../../../scripts")
endif()

plimo_test(driver_dispatch_tests
  SOURCES tests/installer/driver_dispatch_test.cpp
  LIBS plimo_commands
  LABELS unit)
