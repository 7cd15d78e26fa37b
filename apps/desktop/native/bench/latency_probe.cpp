// Figures for the engine, not a test. Run it through bench/latency.sh, which
// starts a private sound server and points PULSE_SERVER at it.
//
//   plimo_latency_probe [--starts N] [--soak MINUTES] [--no-cpu] [--no-latency]
//   plimo_latency_probe --gaps SECONDS
//
// 1. End-to-end latency, side by side with the sound server's own module-loopback
//    (latency_msec=1, from the same microphone feed into the same null sink, loaded
//    while the engine is stopped): bursts are played into "Test Mic Feed"; the
//    probe records the feed's monitor and the "Plimo Microphone" sink's monitor
//    and finds each burst's delay by cross-correlation. N fresh engine starts,
//    each after a reference measurement, suppression off and on. The server's own
//    view of each stage (the engine's record and playback streams, the null sink)
//    is printed once per start.
// 2. --soak: one engine (suppression on) for MINUTES, the reference before and
//    after; every 30 s the latency, while another client opens and closes a recording
//    stream on the microphone and a recording is started and stopped. The script
//    loads every core meanwhile.
// 3. CPU of the running engine's threads per second of audio, next to the
//    processing loop's own cost (fed from memory, its thread's CPU clock), and
//    the wake-ups per second of each engine thread.
// 4. --gaps: a steady tone played into the microphone for SECONDS; counts the runs of
//    exact zeros in what reaches the "Plimo Microphone" sink (each one a stretch the
//    device played from an empty ring) and measures the latency right after.
#include <dirent.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_thread.hpp"
#include "audio/pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32NE, kRate, 1};

// A voiced burst whose pitch glides, so that its correlation peak is unique.
std::vector<float> burst() {
  const int n = kRate * 3 / 10;
  std::vector<float> out(n);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    phase += 2.0 * std::numbers::pi * (110.0 + 140.0 * t) / kRate;
    double v = 0.0;
    for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t);
    out[i] = static_cast<float>(0.2 * v * window);
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The sound server's module-loopback from the same feed into the same null sink
// the engine plays into, loaded only while the engine is stopped: one pair of
// recorders then measures both paths, and their start offset cancels out of the
// difference.
class Reference {
 public:
  Reference() {
    module_ =
        run("pactl load-module module-loopback source=test_mic_feed.monitor sink=plimo_sink latency_msec=1 "
            "source_dont_move=true sink_dont_move=true");
    while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
    if (module_.empty()) {
      std::fprintf(stderr, "cannot load module-loopback\n");
      std::exit(1);
    }
  }
  ~Reference() { run("pactl unload-module " + module_); }

 private:
  std::string module_;
};

// Records a source for as long as it lives; keeps samples only between begin()
// and end(), with their position on the recorder's own time line.
class Recorder {
 public:
  explicit Recorder(const char* source) {
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                              static_cast<uint32_t>(pa_usec_to_bytes(5000, &kSpec))};
    int error = 0;
    simple_ = pa_simple_new(nullptr, "plimo-latency-probe", PA_STREAM_RECORD, source, "probe", &kSpec, nullptr, &attr,
                            &error);
    if (!simple_) {
      std::fprintf(stderr, "cannot record %s: %s\n", source, pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] {
      std::vector<float> chunk(240);
      int e = 0;
      while (!stop_ && pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), &e) == 0) {
        std::lock_guard lock(mutex_);
        if (keep_) {
          if (samples_.empty()) first_ = position_;
          samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        }
        position_ += static_cast<long>(chunk.size());
        // The earliest a position has ever arrived places the recorder's time line.
        const double arrived = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
        origin_ = std::min(origin_, arrived - position_ * 1000.0 / kRate);
      }
    });
  }
  ~Recorder() {
    stop_ = true;
    thread_.join();
    pa_simple_free(simple_);
  }
  void begin() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    keep_ = true;
  }
  // The kept samples and the position of the first one.
  std::pair<long, std::vector<float>> end() {
    std::lock_guard lock(mutex_);
    keep_ = false;
    return {first_, std::move(samples_)};
  }
  // When position 0 was captured (ms on the steady clock).
  double origin() {
    std::lock_guard lock(mutex_);
    return origin_;
  }

 private:
  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool keep_ = false;
  long position_ = 0;
  long first_ = 0;
  double origin_ = 1e300;
  std::vector<float> samples_;
  std::thread thread_;
};

void play(const std::vector<float>& samples) {
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "plimo-latency-probe", PA_STREAM_PLAYBACK, "test_mic_feed", "probe", &kSpec,
                               nullptr, nullptr, &error);
  if (!s) {
    std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
    std::exit(1);
  }
  pa_simple_write(s, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(s, &error);
  pa_simple_free(s);
}

// Lag (in samples, -max_lag/2..max_lag) at which `out` best matches `in` around `at`;
// `shift` maps an index of `in` to the same moment in `out`.
int best_lag(const std::vector<float>& in, const std::vector<float>& out, long shift, std::size_t at, int length,
             int max_lag) {
  int best = 0;
  double best_value = -1e300;
  for (int lag = -max_lag / 2; lag <= max_lag; ++lag) {
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
      const long a = static_cast<long>(at) + i, b = a + shift + lag;
      if (b < 0) continue;
      if (b >= static_cast<long>(out.size()) || a >= static_cast<long>(in.size())) break;
      sum += static_cast<double>(in[a]) * out[b];
    }
    if (sum > best_value) best_value = sum, best = lag;
  }
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The pair of recorders: the feed's monitor (what the engine hears) and the
// "Plimo Microphone" sink's monitor (what call apps hear). Their time lines are
// placed by when data arrived; any error in that is one constant for the pair,
// so it cancels out of every difference measured with the same pair.
class Probe {
 public:
  Probe() : heard_("test_mic_feed.monitor"), delivered_("plimo_sink.monitor") {}

  // Each burst's delay in ms.
  std::vector<double> measure(int bursts) {
    const auto shape = burst();
    std::vector<float> signal;
    for (int b = 0; b < bursts; ++b) {
      signal.insert(signal.end(), shape.begin(), shape.end());
      signal.insert(signal.end(), kRate / 2, 0.0f);
    }
    heard_.begin();
    delivered_.begin();
    std::this_thread::sleep_for(50ms);
    play(signal);
    std::this_thread::sleep_for(250ms);
    auto [in_first, in] = heard_.end();
    auto [out_first, out] = delivered_.end();
    const double offset = delivered_.origin() - heard_.origin();
    std::vector<double> result;
    std::size_t at = 0;
    for (int b = 0; b < bursts; ++b) {
      while (at < in.size() && std::fabs(in[at]) < 0.02f) ++at;  // next burst onset in the input
      if (at >= in.size()) break;
      const std::size_t begin = at > 480 ? at - 480 : 0;
      const int lag = best_lag(in, out, in_first - out_first, begin, static_cast<int>(shape.size()), kRate / 5);
      result.push_back(lag * 1000.0 / kRate + offset);
      at += shape.size() + kRate / 4;
    }
    return result;
  }

 private:
  Recorder heard_;
  Recorder delivered_;
};

// The server's view of a stage: "Latency: X usec, configured Y usec" of the
// engine's record and playback streams and of the "Plimo Microphone" sink.
std::string server_stages() {
  // The block (starting with `kind`) that mentions `name`, and its Latency line.
  auto field = [](const std::string& text, const std::string& name, const std::string& kind) {
    const std::size_t pos = text.find(name);
    if (pos == std::string::npos) return std::string("?");
    const std::size_t block = text.rfind(kind, pos);
    if (block == std::string::npos) return std::string("?");
    const std::size_t latency = text.find("Latency: ", block);
    if (latency == std::string::npos) return std::string("?");
    const std::size_t end = text.find('\n', latency);
    return text.substr(latency + 9, end - latency - 9);
  };
  const std::string outputs = run("pactl list source-outputs 2>/dev/null");
  const std::string inputs = run("pactl list sink-inputs 2>/dev/null");
  const std::string sinks = run("pactl list sinks 2>/dev/null");
  return "record stream " + field(outputs, "Plimo input", "Source Output #") + "; playback stream " +
         field(inputs, "Plimo output", "Sink Input #") + "; \"Plimo Microphone\" sink " +
         field(sinks, "Name: plimo_sink", "Sink #");
}

std::unique_ptr<plimo::audio::AudioPipeline> start_engine(bool suppression) {
  auto pipeline =
      std::make_unique<plimo::audio::AudioPipeline>(plimo::audio::SharedState(plimo::audio::AudioStatus::initial()));
  auto started =
      pipeline->start("Monitor of Test Mic Feed", "Plimo Microphone", std::nullopt, suppression, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "engine did not start: %s\n", started.error().display().c_str());
    std::exit(1);
  }
  return pipeline;
}

void stop_engine(std::unique_ptr<plimo::audio::AudioPipeline>& pipeline) {
  pipeline->stop_and_wait(std::chrono::seconds(10));
  pipeline.reset();
}

double reference_latency(Probe& probe) {
  Reference loopback;
  std::this_thread::sleep_for(300ms);
  return median(probe.measure(4));
}

void print_list(const std::vector<double>& values) {
  for (double d : values) std::printf(" %.1f", d);
}

void measure_starts(bool suppression, int starts) {
  Probe probe;
  std::vector<double> engine, reference, differences;
  for (int s = 0; s < starts; ++s) {
    const double ref = reference_latency(probe);
    auto pipeline = start_engine(suppression);
    std::this_thread::sleep_for(300ms);  // streams and suppressor settle
    const auto each = probe.measure(6);
    const std::string stages = server_stages();
    stop_engine(pipeline);
    const double eng = median(each);
    std::printf("  start %d: engine %.1f ms (bursts", s + 1, eng);
    print_list(each);
    std::printf("), reference %.1f ms, difference %+.1f ms\n    server: %s\n", ref, eng - ref, stages.c_str());
    engine.push_back(eng);
    reference.push_back(ref);
    differences.push_back(eng - ref);
  }
  auto [emin, emax] = std::minmax_element(engine.begin(), engine.end());
  auto [rmin, rmax] = std::minmax_element(reference.begin(), reference.end());
  std::printf(
      "latency mic feed -> Plimo Microphone, suppression %-3s, %d starts: median %.1f ms (%.1f..%.1f); "
      "module-loopback reference median %.1f ms (%.1f..%.1f); difference median %+.1f ms, worst %+.1f ms\n",
      suppression ? "on" : "off", starts, median(engine), *emin, *emax, median(reference), *rmin, *rmax,
      median(differences), *std::max_element(differences.begin(), differences.end()));
  std::fflush(stdout);
}

// Another client opens a recording stream on the microphone with its own buffer
// settings for a while, which makes the server reconfigure the source.
void reconfigure_source() {
  const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            static_cast<uint32_t>(pa_usec_to_bytes(1000, &kSpec))};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "plimo-latency-probe", PA_STREAM_RECORD, "test_mic_feed.monitor", "other app",
                               &kSpec, nullptr, &attr, &error);
  if (!s) return;
  std::vector<float> chunk(48);
  for (int i = 0; i < 1000; ++i) pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &error);
  pa_simple_free(s);
}

void soak(int minutes) {
  Probe probe;
  const double reference_before = reference_latency(probe);
  auto pipeline = start_engine(true);
  std::this_thread::sleep_for(300ms);
  const auto begin = Clock::now();
  const auto end = begin + std::chrono::minutes(minutes);
  std::printf(
      "soak, suppression on, %d min, every core busy; every 30 s the latency, then another recording "
      "stream opened and closed on the microphone and a recording started and stopped\n",
      minutes);
  std::printf("  module-loopback reference before: %.1f ms\n", reference_before);
  double first = NAN, last = NAN, highest = -1e9;
  for (int round = 0; Clock::now() < end; ++round) {
    const double l = median(probe.measure(3));
    const double t = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("  t=%5.0f s: engine %.1f ms (reference %+.1f ms)    server: %s\n", t, l, l - reference_before,
                server_stages().c_str());
    std::fflush(stdout);
    if (std::isnan(first)) first = l;
    last = l;
    highest = std::max(highest, l);
    reconfigure_source();
    if (pipeline->start_recording()) {
      std::this_thread::sleep_for(2s);
      (void)pipeline->stop_recording();
    }
    reconfigure_source();
    const auto next = begin + std::chrono::seconds(30 * (round + 1));
    while (Clock::now() < next && Clock::now() < end) std::this_thread::sleep_for(200ms);
  }
  stop_engine(pipeline);
  const double reference_after = reference_latency(probe);
  std::printf("  module-loopback reference after: %.1f ms\n", reference_after);
  std::printf(
      "soak: first %.1f ms, last %.1f ms, highest %.1f ms, growth %+.1f ms (highest %+.1f ms); "
      "last minus reference %+.1f ms\n",
      first, last, highest, last - first, highest - first, last - reference_after);
}

// utime + stime (ticks) and context switches of every thread of this process.
struct ThreadUse {
  std::string name;
  double cpu_seconds = 0;
  long switches = 0;
};
std::map<int, ThreadUse> thread_use() {
  std::map<int, ThreadUse> result;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return result;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ThreadUse use;
    use.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() > 12) use.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // A thread that sleeps and is woken switches out voluntarily; preemption
      // by other work on a busy machine is not a wake-up.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        use.switches += std::atol(line.substr(line.find(':') + 1).c_str());
      }
    }
    result[tid] = use;
  }
  closedir(dir);
  return result;
}

// The processing loop alone, fed from memory as fast as it goes.
double chain_cpu_ms_per_second(bool suppression, const char* effect) {
  using namespace plimo;
  constexpr int kSeconds = 10;
  auto [mic_in, mic_out] = make_sample_ring(65536);
  auto [remote_in, remote_out] = make_sample_ring(65536);
  auto [output_in, output_out] = make_sample_ring(65536);
  audio::RunControl controls(audio::SharedState(audio::AudioStatus::initial()), effect);
  controls.running.store(true);
  std::atomic<double> cpu_seconds{0.0};
  std::atomic<long> consumed{0};
  std::thread loop([&] {
    audio::enable_flush_to_zero();
    audio::process_loop(mic_out, remote_out, output_in, controls, suppression);
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    cpu_seconds = t.tv_sec + t.tv_nsec / 1e9;
  });
  // Feed a voiced signal with hiss; drain the output ring as a device would.
  const auto shape = burst();
  long fed = 0;
  const long total = static_cast<long>(kSeconds) * kRate;
  unsigned noise = 1;
  while (fed < total) {
    while (fed < total) {
      noise = noise * 1664525u + 1013904223u;
      const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
      if (!mic_in.push(shape[fed % shape.size()] + hiss)) break;
      ++fed;
    }
    while (output_out.pop()) ++consumed;
    std::this_thread::yield();
  }
  // Let the loop finish what is queued. (Counting outputs up to `total` could wait
  // for ever: a full output ring drops samples.)
  for (long last = -1; last != consumed;) {
    last = consumed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (output_out.pop()) ++consumed;
  }
  controls.running.store(false);
  loop.join();
  return cpu_seconds.load() * 1000.0 / kSeconds;
}

// The running engine on a continuous voiced signal played by another process.
void measure_engine_cpu(bool suppression) {
  constexpr int kSeconds = 10;
  const double chain = chain_cpu_ms_per_second(suppression, "none");
  auto pipeline = start_engine(suppression);
  FILE* player = popen(
      "pacat --playback --device=test_mic_feed --format=float32le --rate=48000 --channels=1 --raw "
      "--client-name=plimo-latency-feed 2>/dev/null",
      "w");
  const auto shape = burst();
  std::vector<float> signal;
  for (int i = 0; i < kSeconds + 3; ++i) {
    for (int k = 0; k < kRate; ++k) signal.push_back(shape[k % shape.size()]);
  }
  std::thread feeder([&] {
    if (player) std::fwrite(signal.data(), sizeof(float), signal.size(), player);
  });
  std::this_thread::sleep_for(1s);
  const auto before = thread_use();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto after = thread_use();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const int self = static_cast<int>(gettid());
  double cpu = 0;
  long switches = 0;
  std::string per_thread;
  for (const auto& [tid, use] : after) {
    if (tid == self) continue;
    auto was = before.find(tid);
    if (was == before.end()) continue;  // started within the window: the feeder
    const double c = use.cpu_seconds - was->second.cpu_seconds;
    const long w = use.switches - was->second.switches;
    if (c == 0 && w == 0) continue;
    cpu += c;
    switches += w;
    char line[160];
    std::snprintf(line, sizeof line, "    thread %-16s %6.2f ms/s cpu, %5.0f wake-ups/s\n", use.name.c_str(),
                  c * 1000.0 / seconds, w / seconds);
    per_thread += line;
  }
  stop_engine(pipeline);
  feeder.join();
  if (player) pclose(player);
  std::printf(
      "engine cpu per second of audio (suppression %-3s): %.2f ms, chain alone %.2f ms, ratio %.2fx; "
      "wake-ups %.0f/s\n%s",
      suppression ? "on" : "off", cpu * 1000.0 / seconds, chain, cpu * 1000.0 / seconds / chain, switches / seconds,
      per_thread.c_str());
}

// Runs of exact zeros (two or more) inside a steady tone, which itself never holds
// two zeros in a row; the tone's stretch is from the first to the last sample above
// 0.02.
struct Gaps {
  double seconds = 0;
  int runs = 0;
  std::size_t zeros = 0, longest = 0;
  int by_length[4] = {};   // up to 0.5 ms, 2 ms, 10 ms, longer
  std::string first_runs;  // " <ms into the tone>+<samples>" of the first 12
};

Gaps find_gaps(const std::vector<float>& out) {
  Gaps g;
  std::size_t onset = 0, last = out.size();
  while (onset < out.size() && std::fabs(out[onset]) <= 0.02f) ++onset;
  while (last > onset && std::fabs(out[last - 1]) <= 0.02f) --last;
  g.seconds = static_cast<double>(last - onset) / kRate;
  for (std::size_t i = onset; i < last;) {
    std::size_t j = i;
    while (j < last && out[j] == 0.0f) ++j;
    if (j - i >= 2) {
      const std::size_t length = j - i;
      ++g.runs, g.zeros += length, g.longest = std::max(g.longest, length);
      ++g.by_length[length <= 24 ? 0 : length <= 96 ? 1 : length <= 480 ? 2 : 3];
      if (g.runs <= 12) {
        char text[48];
        std::snprintf(text, sizeof text, " %.1f+%zu", static_cast<double>(i - onset) * 1000.0 / kRate, length);
        g.first_runs += text;
      }
    }
    i = j > i ? j : i + 1;
  }
  return g;
}

void print_gaps(const char* where, const Gaps& g) {
  const double per_second = g.seconds > 0 ? g.runs / g.seconds : 0.0;
  const double ms_per_second = g.seconds > 0 ? g.zeros * 1000.0 / kRate / g.seconds : 0.0;
  std::printf(
      "%s: %d runs of exact zeros in %.1f s of tone (%.2f/s), %zu samples (%.2f ms/s), longest %zu\n"
      "  runs up to 0.5 ms: %d, up to 2 ms: %d, up to 10 ms: %d, longer: %d; the first (ms into the tone + "
      "samples):%s\n",
      where, g.runs, g.seconds, per_second, g.zeros, ms_per_second, g.longest, g.by_length[0], g.by_length[1],
      g.by_length[2], g.by_length[3], g.first_runs.c_str());
}

// What the running engine delivers while a steady tone plays into the microphone
// for `seconds`, next to what the microphone itself gave it (gaps there are the
// feed's, not the engine's), then the latency of that same engine.
void measure_gaps(int seconds) {
  Probe probe;
  Recorder heard("test_mic_feed.monitor");
  Recorder delivered("plimo_sink.monitor");
  auto pipeline = start_engine(false);
  std::this_thread::sleep_for(300ms);
  std::vector<float> tone(static_cast<std::size_t>(seconds) * kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
  }
  heard.begin();
  delivered.begin();
  FILE* player = popen(
      "pacat --playback --device=test_mic_feed --format=float32le --rate=48000 --channels=1 --raw "
      "--client-name=plimo-latency-feed 2>/dev/null",
      "w");
  if (player) {
    std::fwrite(tone.data(), sizeof(float), tone.size(), player);
    pclose(player);  // pacat drains before it exits
  }
  std::this_thread::sleep_for(300ms);
  const auto in = heard.end().second;
  const auto out = delivered.end().second;
  const auto latency = probe.measure(4);
  stop_engine(pipeline);
  print_gaps("microphone feed (what the engine heard)", find_gaps(in));
  print_gaps("engine output (\"Plimo Microphone\", suppression off)", find_gaps(out));
  std::printf("latency after the tone: median %.1f ms (bursts", median(latency));
  print_list(latency);
  std::printf(")\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 4, soak_minutes = 0, gap_seconds = 0;
  bool cpu = true, latency = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--starts" && i + 1 < argc) {
      starts = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--soak" && i + 1 < argc) {
      soak_minutes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--gaps" && i + 1 < argc) {
      gap_seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-cpu") {
      cpu = false;
    } else if (arg == "--no-latency") {
      latency = false;
    } else {
      std::fprintf(stderr, "usage: %s [--starts N] [--soak MINUTES] [--gaps SECONDS] [--no-cpu] [--no-latency]\n",
                   argv[0]);
      return 2;
    }
  }
  if (soak_minutes > 0) {
    soak(soak_minutes);
    return 0;
  }
  if (gap_seconds > 0) {
    measure_gaps(gap_seconds);
    return 0;
  }
  if (latency) {
    measure_starts(false, starts);
    measure_starts(true, starts);
  }
  if (!cpu) return 0;
  measure_engine_cpu(false);
  measure_engine_cpu(true);
  for (bool suppression : {false, true}) {
    for (const char* effect : {"deep", "robot"}) {
      std::printf("cpu of the processing loop per second of audio (suppression %-3s, effect %-6s): %.2f ms\n",
                  suppression ? "on" : "off", effect, chain_cpu_ms_per_second(suppression, effect));
    }
  }
}
