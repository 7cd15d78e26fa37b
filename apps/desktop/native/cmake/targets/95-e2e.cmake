# End-to-end tests: the real program under Xvfb with a private PulseAudio server,
# its window driven through WebKitWebDriver. Screenshots and logs go to
# <build>/e2e-artifacts.
if(PLIMO_BUILD_TESTS AND TARGET plimo-desktop)
  find_program(PLIMO_NODE node REQUIRED)
  add_test(NAME e2e_window
    COMMAND ${PLIMO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/window.e2e.mjs
            --app $<TARGET_FILE:plimo-desktop>
            --source-root ${PROJECT_SOURCE_DIR}/../../..
            --artifacts ${CMAKE_BINARY_DIR}/e2e-artifacts)
  set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 180)
endif()

# A recording under way when the program ends (window closed, SIGTERM, SIGINT, kill -9).
if(PLIMO_BUILD_TESTS AND TARGET plimo-desktop)
  add_test(NAME e2e_shutdown
    COMMAND ${PLIMO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/shutdown.e2e.mjs
            --app $<TARGET_FILE:plimo-desktop>
            --source-root ${PROJECT_SOURCE_DIR}/../../..
            --artifacts ${CMAKE_BINARY_DIR}/e2e-artifacts)
  set_tests_properties(e2e_shutdown PROPERTIES LABELS e2e TIMEOUT 240)
endif()
