// Feeds arbitrary bytes as an audio file: the first byte picks the extension the probe sees, the
// second the start offset. Opening, decoding, metering and the sink must neither crash nor hang.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoding_source.h"
#include "audio/playback_sink.h"
#include "support/temp_dir.h"

namespace {

// libFuzzer ends a run through exit(), which destroys this folder and what is left in it.
const std::filesystem::path& scratch_dir() {
  static const ostrel::test_support::TempDir dir;
  return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kExtensions[] = {".wav", ".aiff", ".flac", ".mp3", ".m4a", ".m4b", ".caf",
                                            ".ogg", ".webm", ".mkv", ".aac", ""};
  if (size < 2) return 0;
  const auto path = scratch_dir() / (std::string("input") + kExtensions[data[0] % std::size(kExtensions)]);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  auto levels = std::make_shared<ostrel::audio::SharedLevels>();
  auto src = ostrel::audio::DecodingSource::open(path.string(), data[1] / 16.0, levels);
  if (!src) return 0;
  ostrel::audio::PlaybackSink sink(48000, 2);
  sink.append(std::move(src.value()));
  std::vector<float> buf(2 * 4096);
  // A cap on the output, so a crafted length cannot make one input run for minutes. A call that
  // found nothing ready (the decoding thread runs behind) does not count.
  for (int rendered = 0, calls = 0; rendered < 64 && !sink.empty() && calls < 1000000; ++calls) {
    const std::size_t short_calls = sink.underruns();
    sink.render(buf.data(), 4096);
    if (sink.underruns() == short_calls) {
      ++rendered;
    } else {
      std::this_thread::yield();
    }
  }
  std::filesystem::remove(path);
  return 0;
}
