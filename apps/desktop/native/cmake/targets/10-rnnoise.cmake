# RNNoise 0.1.1 with its built-in model, from the WebAssembly build that npm ships,
# turned into C by wasm2c at build time; the noise-suppression adapter on top; and
# the signal-processing benchmark.
set(PLIMO_RNNOISE_WASM ${PROJECT_SOURCE_DIR}/../node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm)
if(NOT EXISTS ${PLIMO_RNNOISE_WASM})
  message(FATAL_ERROR "RNNoise is missing: ${PLIMO_RNNOISE_WASM} not found. "
                      "Run scripts/setup.sh (it installs the page's npm packages, @jitsi/rnnoise-wasm among them).")
endif()
find_program(PLIMO_WASM2C wasm2c REQUIRED)
find_program(PLIMO_WASM_OBJDUMP wasm-objdump REQUIRED)
find_path(PLIMO_WASM_RT_INCLUDE wasm-rt.h REQUIRED)
find_library(PLIMO_WASM_RT wasm-rt-impl REQUIRED)

set(rnnoise_gen ${CMAKE_CURRENT_BINARY_DIR}/generated/rnnoise)
add_custom_command(
  OUTPUT ${rnnoise_gen}/rnnoise_wasm.c ${rnnoise_gen}/rnnoise_wasm.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${rnnoise_gen}/wasm2c
  COMMAND ${PLIMO_WASM2C} ${PLIMO_RNNOISE_WASM} -n rnnoise -o ${rnnoise_gen}/wasm2c/rnnoise_wasm.c
  COMMAND ${CMAKE_COMMAND} -E copy ${rnnoise_gen}/wasm2c/rnnoise_wasm.h ${rnnoise_gen}/rnnoise_wasm.h
  COMMAND ${CMAKE_COMMAND} -DIN=${rnnoise_gen}/wasm2c/rnnoise_wasm.c -DOUT=${rnnoise_gen}/rnnoise_wasm.c
          -P ${PROJECT_SOURCE_DIR}/src/audio/rnnoise/drop_load_barrier.cmake
  DEPENDS ${PLIMO_RNNOISE_WASM} ${PROJECT_SOURCE_DIR}/src/audio/rnnoise/drop_load_barrier.cmake
  COMMENT "Translating RNNoise from WebAssembly to C")
add_custom_command(
  OUTPUT ${rnnoise_gen}/rnnoise_wasm_names.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${rnnoise_gen}
  COMMAND ${CMAKE_COMMAND} -DWASM=${PLIMO_RNNOISE_WASM} -DOBJDUMP=${PLIMO_WASM_OBJDUMP} -DMODULE=rnnoise
          -DOUT=${rnnoise_gen}/rnnoise_wasm_names.h -P ${PROJECT_SOURCE_DIR}/src/audio/rnnoise/map_exports.cmake
  DEPENDS ${PLIMO_RNNOISE_WASM} ${PROJECT_SOURCE_DIR}/src/audio/rnnoise/map_exports.cmake
  COMMENT "Mapping RNNoise's exports by the module's name section")

add_library(plimo_rnnoise STATIC
  src/audio/rnnoise/rnnoise.cpp
  ${rnnoise_gen}/rnnoise_wasm.c
  ${rnnoise_gen}/rnnoise_wasm_names.h)
target_include_directories(plimo_rnnoise PUBLIC ${PROJECT_SOURCE_DIR}/src
                           PRIVATE ${rnnoise_gen} ${PLIMO_WASM_RT_INCLUDE})
target_link_libraries(plimo_rnnoise PRIVATE ${PLIMO_WASM_RT} plimo_warnings)
# Without contraction the translated code gives the same bits as a native build of
# RNNoise; -march alone would fuse multiply-adds and change the output. Traps go to
# our own handler: the runtime's jumps to one process-wide buffer, unsafe with threads.
# NDEBUG drops the runtime's "signal handler installed" assertion: we install none.
# -O3 and link-time optimisation measured no faster. -march=x86-64-v2 or -v3 would be
# 3-6% faster but stop the program with an illegal instruction on processors that
# still run our distributions (AMD K10, Core 2; before Haswell for v3).
set_source_files_properties(${rnnoise_gen}/rnnoise_wasm.c PROPERTIES
  COMPILE_OPTIONS "-O2;-g0;-ffp-contract=off;-fno-fast-math;-w"
  COMPILE_DEFINITIONS "NDEBUG;wasm_rt_trap=plimo_rnnoise_trap")
set_source_files_properties(src/audio/rnnoise/rnnoise.cpp PROPERTIES
  COMPILE_DEFINITIONS "wasm_rt_trap=plimo_rnnoise_trap")

add_library(plimo_denoise STATIC src/audio/denoise.cpp)
target_link_libraries(plimo_denoise PUBLIC plimo_rnnoise PRIVATE plimo_warnings)
set_source_files_properties(src/audio/denoise.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")

plimo_test(denoise_tests
  SOURCES tests/denoise/suppressor_test.cpp tests/denoise/neural_denoise_test.cpp
          tests/denoise/noisy_speech_test.cpp tests/denoise/output_bits_test.cpp
  LIBS plimo_denoise
  LABELS unit)

# Figures, not a test: never registered with CTest.
if(PLIMO_BUILD_BENCH)
  add_executable(plimo_bench bench/bench_dsp.cpp)
  target_link_libraries(plimo_bench PRIVATE plimo_denoise plimo_dsp benchmark::benchmark plimo_warnings)
endif()
