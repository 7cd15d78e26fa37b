# Writes a header that maps RNNoise's functions to the C names wasm2c gives the
# module's minified exports and imports. The names come from the module's name
# section, so a rebuilt module with other letters still links to the right code.
#   cmake -DWASM=... -DOBJDUMP=... -DMODULE=rnnoise -DOUT=... -P map_exports.cmake
execute_process(COMMAND ${OBJDUMP} -x ${WASM}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wasm-objdump failed on ${WASM}: ${err}")
endif()

set(lines "/* Generated from ${WASM} by map_exports.cmake. */\n#pragma once\n")

# wasm2c keeps names of letters and digits as they are; anything else (and the
# letter Z, its escape character) would be escaped.
function(check_plain_name name what)
  if(NOT name MATCHES "^[A-Ya-z0-9]+$")
    message(FATAL_ERROR "${WASM}: ${what} is exported as '${name}', which this mapping does not handle")
  endif()
endfunction()

# Exports: " - func[36] <rnnoise_create> -> \"f\""
foreach(fn __wasm_call_ctors rnnoise_create rnnoise_destroy rnnoise_process_frame malloc free)
  if(NOT dump MATCHES "- func\\[[0-9]+\\] <${fn}> -> \"([^\"]+)\"")
    message(FATAL_ERROR "${WASM} does not export ${fn}; is it the RNNoise module of @jitsi/rnnoise-wasm 0.2.1?")
  endif()
  set(export ${CMAKE_MATCH_1})
  check_plain_name(${export} ${fn})
  string(TOUPPER ${fn} upper)
  string(REGEX REPLACE "^_+" "" upper ${upper})
  string(APPEND lines "#define RNNOISE_WASM_${upper} Z_${MODULE}Z_${export}\n")
endforeach()

# The one linear memory: " - memory[0] -> \"c\""
if(NOT dump MATCHES "- memory\\[0\\] -> \"([^\"]+)\"")
  message(FATAL_ERROR "${WASM} does not export its memory")
endif()
check_plain_name(${CMAKE_MATCH_1} memory)
string(APPEND lines "#define RNNOISE_WASM_MEMORY Z_${MODULE}Z_${CMAKE_MATCH_1}\n")

# Imports: " - func[0] sig=0 <emscripten_resize_heap> <- a.a"
set(import_module "")
foreach(fn emscripten_resize_heap emscripten_memcpy_big)
  if(NOT dump MATCHES "- func\\[[0-9]+\\] sig=[0-9]+ <${fn}> <- ([A-Ya-z0-9]+)\\.([A-Ya-z0-9]+)")
    message(FATAL_ERROR "${WASM} does not import ${fn} under a plain name")
  endif()
  if(import_module AND NOT import_module STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "${WASM} imports from more than one module")
  endif()
  set(import_module ${CMAKE_MATCH_1})
  string(TOUPPER ${fn} upper)
  string(APPEND lines "#define RNNOISE_WASM_IMPORT_${upper} Z_${CMAKE_MATCH_1}Z_${CMAKE_MATCH_2}\n")
endforeach()
string(APPEND lines "#define RNNOISE_WASM_HOST Z_${import_module}_instance_t\n")

file(WRITE ${OUT}.tmp "${lines}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
