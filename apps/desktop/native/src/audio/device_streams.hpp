#pragma once
// The engine's device layer: the device list the page sees, and input and output
// streams that move samples between a named device and one of the engine's rings.
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sample_ring.hpp"

namespace plimo::audio {

struct AudioDevice {
  std::string id;  // "input:" or "output:" followed by the name
  std::string name;
  bool is_input = false;
  bool is_output = false;
};

// A running device stream. Its holder owns it alone; releasing it stops the device,
// ends both callbacks and releases the ring end the data callback held.
class DeviceStream {
 public:
  class Handle {
   public:
    virtual ~Handle() = default;
  };
  DeviceStream() = default;
  explicit DeviceStream(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  std::unique_ptr<Handle> handle_;
};

// All input-capable devices in enumeration order, then all output-capable ones.
Result<std::vector<AudioDevice>> list_devices();

// Open the device of that exact name at its default configuration and start it.
// The ring end is taken over in every case.
Result<DeviceStream> open_input_stream(const std::string& name, RingProducer producer);
Result<DeviceStream> open_output_stream(const std::string& name, RingConsumer consumer);

}  // namespace plimo::audio
