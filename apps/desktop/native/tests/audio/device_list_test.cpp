// The device list and the open operations on a scripted host: order, exact-name
// lookup, and every failure releasing the ring end and leaving no device running.
#include <gtest/gtest.h>

#include "fake_host_fixture.hpp"
#include "support/log_capture.hpp"

namespace plimo::audio {
namespace {

using devices::FakeDevice;
using devices::SampleFormat;
using devices::StreamConfig;
using testing::kStereoF32;

// host_ and add come from FakeHostTest; the tests that loop replace host_ and set it as the
// default host themselves, so each case starts empty.
class DeviceListTest : public testing::FakeHostTest {};

std::vector<std::string> ids(const std::vector<AudioDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.id);
  return out;
}

// Expected order: the input pass gives Headset, Mic and Mic, with Hidden dropped because its name
// fails and Speakers being output-only. The output pass then gives Speakers and Headset. Duplicate
// names are kept, not merged.
TEST_F(DeviceListTest, InputsThenOutputsInEnumerationOrderWithDuplexListedTwice) {
  add(FakeDevice::output("Speakers", kStereoF32));
  add(FakeDevice::duplex("Headset", kStereoF32));
  add(FakeDevice::input("Hidden", kStereoF32))->fail_name(Error("no name"));
  add(FakeDevice::input("Mic", kStereoF32));
  add(FakeDevice::input("Mic", kStereoF32));

  auto list = list_devices();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(ids(*list),
            (std::vector<std::string>{"input:Headset", "input:Mic", "input:Mic", "output:Speakers", "output:Headset"}));
  // Each id is the direction prefix plus the name, and each entry is either input or output, never
  // both, even for the duplex Headset.
  for (const auto& d : *list) {
    EXPECT_EQ(d.is_input, d.id.starts_with("input:")) << d.id;
    EXPECT_EQ(d.is_output, !d.is_input) << d.id;
    EXPECT_EQ(d.id, (d.is_input ? "input:" : "output:") + d.name);
  }
}

TEST_F(DeviceListTest, EmptyHostGivesEmptyList) {
  auto list = list_devices();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// The first pass failing, and the second one failing after the inputs were read.
TEST_F(DeviceListTest, EitherEnumerationFailingFailsTheListWithItsText) {
  // failing = 1 breaks the first pass, and failing = 2 breaks the second after the inputs were
  // read. enumerations() equal to failing shows the list stops at the failed pass and returns no
  // partial list.
  for (int failing : {1, 2}) {
    // A fresh host for each iteration, so devices and enumeration counts do not carry over.
    host_ = std::make_shared<devices::FakeAudioHost>();
    devices::set_default_host(host_);
    add(FakeDevice::duplex("Headset", kStereoF32));
    host_->fail_enumeration_from(failing, Error("enumeration broke"));
    auto list = list_devices();
    ASSERT_FALSE(list) << failing;
    EXPECT_EQ(list.error().message, "enumeration broke");
    EXPECT_EQ(host_->enumerations(), failing);
  }
}

TEST_F(DeviceListTest, EnumerationFailureFailsTheOpen) {
  add(FakeDevice::duplex("Headset", kStereoF32));
  host_->fail_enumeration_from(1, devices::backend_error("Connection refused"));
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_input_stream("Headset", std::move(producer));
  ASSERT_FALSE(stream);
  // The enumeration error reaches the open with the backend text unchanged.
  EXPECT_EQ(stream.error().message, "A backend-specific error has occurred: Connection refused");
}

// Names match exactly, case and trailing space included. An empty name, a device of the other
// direction, or one whose name cannot be read is reported as not found, with the name quoted as
// given.
TEST_F(DeviceListTest, LookupIsExactAndDirectional) {
  add(FakeDevice::input("Mic", kStereoF32));
  add(FakeDevice::output("Speakers", kStereoF32));
  add(FakeDevice::input("Hidden", kStereoF32))->fail_name(Error("no name"));
  struct Case {
    bool input;
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {true, "mic", "input device 'mic' not found"},
      {true, "Mic ", "input device 'Mic ' not found"},
      {true, "", "input device '' not found"},
      {true, "Speakers", "input device 'Speakers' not found"},
      {true, "Hidden", "input device 'Hidden' not found"},
      {false, "speakers", "output device 'speakers' not found"},
      {false, "Mic", "output device 'Mic' not found"},
  };
  for (const auto& c : cases) {
    auto [producer, consumer] = make_sample_ring(16);
    auto stream =
        c.input ? open_input_stream(c.name, std::move(producer)) : open_output_stream(c.name, std::move(consumer));
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error().message, c.error);
  }
}

// The first match wins; the second device of the same name is never built.
TEST_F(DeviceListTest, DuplicateNamesOpenTheFirstInEnumerationOrder) {
  auto first = add(FakeDevice::input("Mic", kStereoF32));
  auto second = add(FakeDevice::input("Mic", kStereoF32));
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_input_stream("Mic", std::move(producer));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(first->playing());
  EXPECT_EQ(second->builds(), 0);
}

TEST_F(DeviceListTest, OpenUsesTheDefaultConfigurationAndReleaseStopsTheDevice) {
  auto mic = add(FakeDevice::input("Mic", StreamConfig{3, 44100, SampleFormat::I16}));
  // The test keeps its own reference, so use_count is 2 while the stream lives and 1 once the
  // stream has gone out of scope.
  auto storage = std::make_shared<SampleRingStorage>(16);
  {
    auto stream = open_input_stream("Mic", RingProducer(storage));
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_TRUE(mic->playing());
    const auto built = mic->built_config();
    EXPECT_EQ(built.channels, 3);
    EXPECT_EQ(built.sample_rate, 44100u);
    EXPECT_EQ(built.format, SampleFormat::I16);
    EXPECT_EQ(storage.use_count(), 2);  // the callback holds the producer
  }
  // Dropping the stream removes it from the device.
  EXPECT_FALSE(mic->has_stream());
  EXPECT_EQ(storage.use_count(), 1);
}

// Every failure after the lookup: its text, no device left running, ring end released.
TEST_F(DeviceListTest, FailuresReleaseTheRingEndAndLeaveNothingRunning) {
  struct Case {
    const char* label;
    StreamConfig config;
    // script runs on the fake before the open to make one step fail; config is the device's
    // default configuration.
    void (*script)(FakeDevice&);
    std::string error;
  };
  // Config, build and start failures pass their text through, and a default format of I32, U8 or
  // F64 is refused by name, in both directions.
  const Case cases[] = {
      {"config", kStereoF32, [](FakeDevice& d) { d.fail_config(Error(devices::kStreamTypeNotSupported)); },
       devices::kStreamTypeNotSupported},
      {"build", kStereoF32, [](FakeDevice& d) { d.fail_build(Error(devices::kStreamConfigNotSupported)); },
       devices::kStreamConfigNotSupported},
      {"start", kStereoF32, [](FakeDevice& d) { d.fail_start(devices::backend_error("start failed")); },
       "A backend-specific error has occurred: start failed"},
      {"I32", StreamConfig{2, 48000, SampleFormat::I32}, [](FakeDevice&) {}, "unsupported sample format I32"},
      {"U8", StreamConfig{2, 48000, SampleFormat::U8}, [](FakeDevice&) {}, "unsupported sample format U8"},
      {"F64", StreamConfig{2, 48000, SampleFormat::F64}, [](FakeDevice&) {}, "unsupported sample format F64"},
  };
  for (const auto& c : cases) {
    for (bool input : {true, false}) {
      // A fresh host for each case and direction, so only the one scripted device exists.
      host_ = std::make_shared<devices::FakeAudioHost>();
      devices::set_default_host(host_);
      auto device = add(input ? FakeDevice::input("Dev", c.config) : FakeDevice::output("Dev", c.config));
      c.script(*device);
      auto storage = std::make_shared<SampleRingStorage>(16);
      auto stream =
          input ? open_input_stream("Dev", RingProducer(storage)) : open_output_stream("Dev", RingConsumer(storage));
      ASSERT_FALSE(stream) << c.label;
      EXPECT_EQ(stream.error().message, c.error) << c.label;
      EXPECT_FALSE(device->has_stream()) << c.label;
      // use_count 1 means the opener released its ring end, whichever step failed.
      EXPECT_EQ(storage.use_count(), 1) << c.label << (input ? " input" : " output");
    }
  }
}

// The input open logs its channel count and rate before checking the format, so even a refused I32
// device leaves exactly one INFO line.
TEST_F(DeviceListTest, InputOpenLogsBeforeRefusingTheFormat) {
  add(FakeDevice::input("Wide Mic", StreamConfig{1, 96000, SampleFormat::I32}));
  testing::LogCapture capture;
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_input_stream("Wide Mic", std::move(producer));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "unsupported sample format I32");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Matched by suffix, so whatever the capture puts before the target is not checked.
  EXPECT_TRUE(
      lines[0].ends_with("[plimo_desktop_lib::audio][INFO] Opening input stream on 'Wide Mic' with 1 "
                         "channels, sample_rate=SampleRate(96000)"))
      << lines[0];
}

// Only input opens write a log record.
TEST_F(DeviceListTest, OutputOpenWritesNoLogRecord) {
  add(FakeDevice::output("Speakers", kStereoF32));
  testing::LogCapture capture;
  auto [producer, consumer] = make_sample_ring(16);
  auto stream = open_output_stream("Speakers", std::move(consumer));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(capture.lines().empty());
}

// An output device with zero channels is refused before any stream is built, and the consumer end
// is released.
TEST_F(DeviceListTest, OutputDeviceWithoutChannelsIsRefused) {
  auto device = add(FakeDevice::output("Mute", StreamConfig{0, 48000, SampleFormat::F32}));
  auto storage = std::make_shared<SampleRingStorage>(16);
  auto stream = open_output_stream("Mute", RingConsumer(storage));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "output device 'Mute' reports no output channels");
  EXPECT_EQ(device->builds(), 0);
  EXPECT_EQ(storage.use_count(), 1);
}

}  // namespace
}  // namespace plimo::audio
