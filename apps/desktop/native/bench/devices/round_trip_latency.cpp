// Round-trip latency through the sound server: a click pushed into an output
// stream on "Test Mic Feed" until it comes back through an input stream on its
// monitor. Run against the private server:
//   eval "$(scripts/sound-server.sh start /tmp/plimo-bench)" && devices_latency_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/device_streams.hpp"

using namespace std::chrono;

int main() {
  auto [out_producer, out_consumer] = plimo::make_sample_ring(65536);
  auto [in_producer, in_consumer] = plimo::make_sample_ring(65536);
  auto output = plimo::audio::open_output_stream("Test Mic Feed", std::move(out_consumer));
  auto input = plimo::audio::open_input_stream("Monitor of Test Mic Feed", std::move(in_producer));
  if (!output || !input) {
    std::fprintf(stderr, "cannot open: %s\n", (!output ? output.error() : input.error()).message.c_str());
    return 1;
  }
  std::this_thread::sleep_for(milliseconds(200));
  std::vector<double> ms;
  for (int round = 0; round < 50; ++round) {
    while (in_consumer.pop()) {
    }
    const auto sent = steady_clock::now();
    out_producer.push(0.9f);
    bool heard = false;
    while (!heard && steady_clock::now() - sent < seconds(1)) {
      while (auto x = in_consumer.pop()) heard = heard || *x > 0.5f;
      if (!heard) std::this_thread::sleep_for(microseconds(200));
    }
    if (heard) ms.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
    std::this_thread::sleep_for(milliseconds(30));
  }
  if (ms.empty()) {
    std::fprintf(stderr, "no click came back\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("round trip output->monitor->input over %zu clicks: min %.1f ms, median %.1f ms, max %.1f ms\n",
              ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
