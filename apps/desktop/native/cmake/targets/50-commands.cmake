# The page's commands: the dispatcher, the engine and recording commands, and the
# meeting upload with its HTTP client.
find_package(CURL REQUIRED)

# The upload needs no engine, so it stands (and is tested) on its own.
add_library(plimo_upload STATIC
  src/platform/http_client.cpp
  src/upload.cpp)
target_include_directories(plimo_upload PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_upload
  PUBLIC plimo_common nlohmann_json::nlohmann_json CURL::libcurl
  PRIVATE plimo_warnings)

add_library(plimo_commands STATIC
  src/commands.cpp
  src/audio_commands.cpp
  src/platform/process.cpp)
target_include_directories(plimo_commands PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_commands
  PUBLIC plimo_upload plimo_engine plimo_common nlohmann_json::nlohmann_json
  PRIVATE plimo_warnings)

if(PLIMO_BUILD_TESTS)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

plimo_test(upload_tests
  SOURCES tests/upload/http_client_test.cpp tests/upload/upload_test.cpp tests/upload/utf8_test.cpp
  LIBS plimo_upload PkgConfig::CPP_HTTPLIB
  LABELS unit)

plimo_test(commands_tests
  SOURCES tests/commands/dispatcher_test.cpp tests/commands/audio_commands_test.cpp
  LIBS plimo_commands
  LABELS unit)

plimo_test(commands_integration_tests
  SOURCES tests/commands/recording_integration_test.cpp
  LIBS plimo_commands plimo_sound_server_support PkgConfig::CPP_HTTPLIB
  LABELS integration)
