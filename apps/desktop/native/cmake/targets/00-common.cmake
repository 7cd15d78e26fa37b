# Shared building blocks: results and errors, the poisonable mutex, the logging
# facade, the sample ring and the async runtime.
add_library(plimo_common STATIC
  src/common/log.cpp
  src/platform/home_folder.cpp
  src/runtime/runtime.cpp)
target_include_directories(plimo_common PUBLIC ${PROJECT_SOURCE_DIR}/src)
# Every file must agree on asio's allocator choice, which otherwise depends on
# whether a standard header came before asio's.
target_compile_definitions(plimo_common PUBLIC ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC SPDLOG_FMT_EXTERNAL)
target_link_libraries(plimo_common PUBLIC spdlog::spdlog fmt::fmt Threads::Threads PRIVATE plimo_warnings)

plimo_test(common_tests
  SOURCES tests/common/poisonable_mutex_test.cpp tests/common/sample_ring_test.cpp
          tests/common/log_test.cpp tests/common/runtime_test.cpp
  LIBS plimo_common
  LABELS unit)
