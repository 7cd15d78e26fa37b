# The application framework over GTK 3 + WebKitGTK: builder, managed state, bridge,
# permission check, embedded page files, paths and the logging plug-in; plus the
# build-time generator that embeds a built page folder.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(PNG REQUIRED)
find_package(OpenSSL REQUIRED)

add_executable(plimo_embed_assets tools/embed_assets.cpp)
target_link_libraries(plimo_embed_assets PRIVATE PkgConfig::BROTLIENC PNG::PNG OpenSSL::Crypto plimo_warnings)

# plimo_embed_page(TARGET OUTPUT PAGE_DIR ICON [DEPENDS ...]): the custom target TARGET
# generates OUTPUT (a .cpp defining plimo::framework::embedded_files()) from every
# file below PAGE_DIR. Executables that compile OUTPUT depend on TARGET, so that
# parallel builds generate it once.
function(plimo_embed_page target output page_dir icon)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${page_dir}/*)
  add_custom_command(OUTPUT ${output}
    COMMAND plimo_embed_assets ${page_dir} ${icon} ${output}
    DEPENDS plimo_embed_assets ${icon} ${page_files} ${E_DEPENDS}
    COMMENT "Embedding the page files of ${page_dir}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()

# The page side of the bridge is a script file of its own, compiled in as bytes.
set(plimo_bridge_script ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge_script.cpp)
add_custom_command(OUTPUT ${plimo_bridge_script}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/src/framework/bridge.js -DOUTPUT=${plimo_bridge_script}
          -DSYMBOL=plimo::framework::kBridgeScript -DHEADER=framework/bridge_script.hpp
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/framework/bridge.js ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the bridge script"
  VERBATIM)

add_library(plimo_framework STATIC
  ${plimo_bridge_script}
  src/framework/app_config.cpp
  src/framework/assets.cpp
  src/framework/builder.cpp
  src/framework/log_plugin.cpp
  src/framework/main_thread.cpp
  src/framework/paths.cpp
  src/framework/permissions.cpp
  src/framework/router.cpp
  src/framework/webview.cpp)
target_include_directories(plimo_framework PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_framework
  PUBLIC plimo_common nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::WEBKITGTK PkgConfig::BROTLIDEC plimo_warnings)

# The once-only audio-service task that start-up runs.
add_library(plimo_audio_service STATIC src/audio/service.cpp)
target_include_directories(plimo_audio_service PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(plimo_audio_service PUBLIC plimo_common nlohmann_json::nlohmann_json PRIVATE plimo_warnings)

if(PLIMO_BUILD_TESTS)
  set(plimo_fixture_page ${PROJECT_SOURCE_DIR}/tests/framework/fixture_page)
  set(plimo_fixture_embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/fixture_page_files.cpp)
  plimo_embed_page(framework_fixture_page ${plimo_fixture_embedded} ${plimo_fixture_page} ${PROJECT_SOURCE_DIR}/../icons/32x32.png)

  plimo_test(framework_tests
    SOURCES tests/framework/permissions_test.cpp tests/framework/router_test.cpp
            tests/framework/assets_test.cpp tests/framework/log_plugin_test.cpp
            tests/framework/app_config_test.cpp tests/framework/audio_service_test.cpp
            tests/framework/main_thread_test.cpp ${plimo_fixture_embedded}
    LIBS plimo_framework plimo_audio_service OpenSSL::Crypto PNG::PNG PkgConfig::WEBKITGTK
    LABELS unit)
  add_dependencies(framework_tests framework_fixture_page)
  target_compile_definitions(framework_tests PRIVATE
    PLIMO_ASSETS_SUITE=TestPageFiles
    PLIMO_FIXTURE_PAGE_DIR="${plimo_fixture_page}"
    PLIMO_ICON_32="${PROJECT_SOURCE_DIR}/../icons/32x32.png")

  # The real framework and window with a page of its own that exercises the bridge.
  add_executable(framework_demo tests/framework/demo_app.cpp ${plimo_fixture_embedded})
  target_include_directories(framework_demo PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_dependencies(framework_demo framework_fixture_page)
  target_link_libraries(framework_demo PRIVATE plimo_framework plimo_audio_service plimo_warnings)
  add_test(NAME framework_window_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tests/framework/window_smoke.sh $<TARGET_FILE:framework_demo> --bridge)
  set_tests_properties(framework_window_smoke PROPERTIES LABELS "window" TIMEOUT 120)
  add_test(NAME framework_no_display
    COMMAND ${PROJECT_SOURCE_DIR}/tests/framework/no_display.sh $<TARGET_FILE:framework_demo>)
  set_tests_properties(framework_no_display PROPERTIES LABELS "unit" TIMEOUT 30)
endif()
