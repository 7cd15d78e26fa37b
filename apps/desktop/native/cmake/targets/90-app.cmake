# The program: the page built by Vite and embedded, start-up, and the executable.
find_program(PLIMO_NPM npm REQUIRED)
find_program(PLIMO_FLOCK flock REQUIRED)

set(plimo_page_root ${PROJECT_SOURCE_DIR}/..)
set(plimo_page_embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/page_files.cpp)
file(GLOB_RECURSE plimo_page_sources CONFIGURE_DEPENDS ${plimo_page_root}/ui/*)
list(FILTER plimo_page_sources EXCLUDE REGEX "/__tests__/|\\.bak$")

# Build folders share apps/desktop/dist: the lock keeps one build's Vite run from
# emptying dist while another embeds it.
add_custom_command(OUTPUT ${plimo_page_embedded}
  COMMAND ${PLIMO_FLOCK} /tmp/plimo-page-build.lock
          sh -c "cd \"$0\" && \"$1\" run build --silent && \"$2\" dist icons/32x32.png \"$3\""
          ${plimo_page_root} ${PLIMO_NPM} $<TARGET_FILE:plimo_embed_assets> ${plimo_page_embedded}
  DEPENDS plimo_embed_assets ${plimo_page_root}/index.html ${plimo_page_root}/vite.config.js
          ${plimo_page_root}/package.json ${plimo_page_root}/icons/32x32.png ${plimo_page_sources}
  COMMENT "Building the page and embedding apps/desktop/dist"
  VERBATIM)
add_custom_target(plimo_page_files DEPENDS ${plimo_page_embedded})

if(PLIMO_BUILD_TESTS)
  # The embedded table against the built page itself.
  plimo_test(page_files_tests
    SOURCES tests/framework/assets_test.cpp ${plimo_page_embedded}
    LIBS plimo_framework OpenSSL::Crypto PNG::PNG
    LABELS unit)
  add_dependencies(page_files_tests plimo_page_files)
  target_compile_definitions(page_files_tests PRIVATE
    PLIMO_ASSETS_SUITE=BuiltPageFiles
    PLIMO_FIXTURE_PAGE_DIR="${plimo_page_root}/dist"
    PLIMO_ICON_32="${plimo_page_root}/icons/32x32.png")
endif()

# Until the command layer exists the program cannot be linked.
if(TARGET plimo_commands AND TARGET plimo_engine AND EXISTS ${PROJECT_SOURCE_DIR}/src/commands.hpp)
  add_executable(plimo-desktop src/main.cpp src/lib.cpp ${plimo_page_embedded})
  add_dependencies(plimo-desktop plimo_page_files)
  target_link_libraries(plimo-desktop PRIVATE
    plimo_commands plimo_engine plimo_framework plimo_audio_service plimo_common plimo_warnings)
  if(PLIMO_BUILD_TESTS)
    add_test(NAME app_window_smoke
      COMMAND ${PROJECT_SOURCE_DIR}/tests/framework/window_smoke.sh $<TARGET_FILE:plimo-desktop>)
    set_tests_properties(app_window_smoke PROPERTIES LABELS "window" TIMEOUT 120)
    add_test(NAME app_no_display COMMAND ${PROJECT_SOURCE_DIR}/tests/framework/no_display.sh $<TARGET_FILE:plimo-desktop>)
    set_tests_properties(app_no_display PROPERTIES LABELS "unit" TIMEOUT 30)
  endif()
endif()
