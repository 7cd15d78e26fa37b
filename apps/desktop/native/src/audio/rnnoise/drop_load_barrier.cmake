# Copies wasm2c's C output, dropping the empty asm statement it puts after every load
# from the module's memory. The statement keeps loads whose value goes unused, so that
# an out-of-bounds one still traps; RNNoise never reads out of bounds. It costs a move
# to an integer register per float load and keeps the compiler from folding loads into
# arithmetic: about 12% of RNNoise's instructions. The output's bits do not change.
#   cmake -DIN=... -DOUT=... -P drop_load_barrier.cmake
file(READ ${IN} code)
set(barrier "#define wasm_asm __asm__\n")
string(FIND "${code}" "${barrier}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN}: no '#define wasm_asm __asm__' line; has wasm2c's output changed?")
endif()
string(REPLACE "${barrier}" "#define wasm_asm(X)\n" code "${code}")
file(WRITE ${OUT} "${code}")
