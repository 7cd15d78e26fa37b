// The Suppressor runs RNNoise inside a module instance of its own: the translated
// WebAssembly keeps all of RNNoise's state in the instance's linear memory, so two
// instances share nothing and may run on two threads at once.
#include "audio/rnnoise/rnnoise.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "rnnoise_wasm.h"
#include "rnnoise_wasm_names.h"

// What the module's imports see: the instance they were called from.
struct RNNOISE_WASM_HOST {
  Z_rnnoise_instance_t* module;
};

namespace {

constexpr u32 kWasmPageSize = 65536;
constexpr u32 kFrameBytes = plimo::audio::rnnoise::kFrameSize * sizeof(float);

wasm_rt_memory_t& memory_of(Z_rnnoise_instance_t* module) { return *RNNOISE_WASM_MEMORY(module); }

}  // namespace

extern "C" {

// RNNoise does not trap on its input, even NaN, infinities or 3e38; a trap means the
// translated code itself is broken, and there is no safe way to continue it.
[[noreturn]] void plimo_rnnoise_trap(wasm_rt_trap_t code) {
  std::fprintf(stderr, "RNNoise stopped: %s\n", wasm_rt_strerror(code));
  std::abort();
}

// emscripten_resize_heap: grow the instance's memory to at least `requested` bytes.
u32 RNNOISE_WASM_IMPORT_EMSCRIPTEN_RESIZE_HEAP(RNNOISE_WASM_HOST* host, u32 requested) {
  wasm_rt_memory_t& memory = memory_of(host->module);
  const u64 wanted_pages = (static_cast<u64>(requested) + kWasmPageSize - 1) / kWasmPageSize;
  if (wanted_pages <= memory.pages) return 1;
  if (wanted_pages > memory.max_pages) return 0;
  return wasm_rt_grow_memory(&memory, static_cast<u32>(wanted_pages - memory.pages)) != UINT32_MAX;
}

// emscripten_memcpy_big: a copy inside the instance's memory.
void RNNOISE_WASM_IMPORT_EMSCRIPTEN_MEMCPY_BIG(RNNOISE_WASM_HOST* host, u32 dest, u32 src, u32 count) {
  wasm_rt_memory_t& memory = memory_of(host->module);
  if (static_cast<u64>(dest) + count > memory.size || static_cast<u64>(src) + count > memory.size) {
    plimo_rnnoise_trap(WASM_RT_TRAP_OOB);
  }
  std::memmove(memory.data + dest, memory.data + src, count);
}

}  // extern "C"

namespace plimo::audio::rnnoise {

namespace {

// One instantiated module. The runtime reserves 8 GiB of address space for each
// instance's memory and gives most of it back only at exit, so released instances
// are kept here and reused instead of being freed.
struct ModuleInstance {
  Z_rnnoise_instance_t module{};
  RNNOISE_WASM_HOST host{&module};

  ModuleInstance() {
    Z_rnnoise_instantiate(&module, &host);
    RNNOISE_WASM_WASM_CALL_CTORS(&module);
  }
  ~ModuleInstance() { Z_rnnoise_free(&module); }
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;
};

class InstancePool {
 public:
  // Never destroyed: a detached audio thread may still release its suppressor while
  // the process exits.
  static InstancePool& get() {
    static InstancePool* pool = new InstancePool;
    return *pool;
  }

  std::unique_ptr<ModuleInstance> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto instance = std::move(idle_.back());
        idle_.pop_back();
        return instance;
      }
    }
    return std::make_unique<ModuleInstance>();
  }

  void give_back(std::unique_ptr<ModuleInstance> instance) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(instance));
  }

 private:
  // Registers the module's function types in the runtime's global table, which is
  // not thread-safe: once, before the first instance.
  InstancePool() { Z_rnnoise_init_module(); }

  std::mutex mutex_;
  std::vector<std::unique_ptr<ModuleInstance>> idle_;
};

}  // namespace

struct Suppressor::Impl {
  std::unique_ptr<ModuleInstance> instance;
  u32 state = 0;   // DenoiseState*, inside the instance's memory
  u32 input = 0;   // 480 floats
  u32 output = 0;  // 480 floats

  Impl() : instance(InstancePool::get().take()) {
    state = RNNOISE_WASM_RNNOISE_CREATE(module(), 0);  // 0: the built-in model
    input = RNNOISE_WASM_MALLOC(module(), kFrameBytes);
    output = RNNOISE_WASM_MALLOC(module(), kFrameBytes);
    if (state == 0 || input == 0 || output == 0) throw std::bad_alloc();
  }

  ~Impl() {
    RNNOISE_WASM_FREE(module(), output);
    RNNOISE_WASM_FREE(module(), input);
    RNNOISE_WASM_RNNOISE_DESTROY(module(), state);
    InstancePool::get().give_back(std::move(instance));
  }

  Z_rnnoise_instance_t* module() { return &instance->module; }
  float* frame_at(u32 address) { return reinterpret_cast<float*>(memory_of(module()).data + address); }

  // Destroy and create, not init again: init would leak the old recurrent buffers
  // inside the instance's heap.
  void renew_state() {
    RNNOISE_WASM_RNNOISE_DESTROY(module(), state);
    state = RNNOISE_WASM_RNNOISE_CREATE(module(), 0);
    if (state == 0) std::abort();  // reuses the memory just freed; cannot fail
  }
};

Suppressor::Suppressor() : impl_(std::make_unique<Impl>()) {}
Suppressor::~Suppressor() = default;
Suppressor::Suppressor(Suppressor&&) noexcept = default;
Suppressor& Suppressor::operator=(Suppressor&&) noexcept = default;

float Suppressor::process_frame(float* out, const float* in) {
  std::memcpy(impl_->frame_at(impl_->input), in, kFrameBytes);
  const float vad = RNNOISE_WASM_RNNOISE_PROCESS_FRAME(impl_->module(), impl_->state, impl_->output, impl_->input);
  const float* result = impl_->frame_at(impl_->output);
  std::memcpy(out, result, kFrameBytes);

  // A NaN or infinity in the input spreads through RNNoise's recurrent state and
  // would turn every later frame into NaN. This frame keeps what RNNoise made of
  // it; the next one starts from a fresh state.
  bool finite = true;
  for (int i = 0; i < kFrameSize; ++i) finite = finite && std::isfinite(result[i]);
  if (!finite) impl_->renew_state();
  return vad;
}

}  // namespace plimo::audio::rnnoise
