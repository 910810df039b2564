// The device half of the output layer on SDL2: SDL only opens the device and calls back; every
// sink attached to it is rendered and mixed here.

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/audio_output.h"

namespace ostrel::audio {
namespace {

// Starting values for `want`; they are replaced by the default device's native rate and channel
// count when SDL reports them.
constexpr int kFallbackRateHz = 48000;
constexpr int kFallbackChannels = 2;
// Requested callback size in frames; scratch_ holds at least this many frames even if SDL grants a
// smaller buffer.
constexpr Uint16 kBufferFrames = 1024;

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e != nullptr && *e != '\0' ? e : "unknown SDL error";
}

class SdlOutput final : public AudioOutput {
 public:
  // Closing the device first stops the callbacks before the subsystem is shut. Each step is
  // guarded, so after a partly failed open() only what was done is undone.
  ~SdlOutput() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  Status open() {
    // SDL's own SIGINT handler would swallow Ctrl-C; the hint must precede initialisation.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdl_error());
    initialised_ = true;

    SDL_AudioSpec want{};
    want.freq = kFallbackRateHz;
    want.channels = kFallbackChannels;
    SDL_AudioSpec native{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &native, 0) == 0) {
      if (native.freq > 0) want.freq = native.freq;
      if (native.channels > 0) want.channels = native.channels;
      SDL_free(name);
    }
    want.format = AUDIO_F32SYS;
    want.samples = kBufferFrames;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    // The rate, channel count and buffer size may differ from `want`, and `have` reports what was
    // granted. No format-change flag is passed, so the samples stay 32-bit float and the callback
    // can read the stream as floats.
    const int changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, changes);
    // The default device's error is kept before trying the named devices, which overwrite SDL's
    // error text; if all of them fail, this first error is returned.
    std::string error = device_ == 0 ? sdl_error() : std::string();
    for (int i = 0, n = SDL_GetNumAudioDevices(0); device_ == 0 && i < n; ++i) {
      const char* other = SDL_GetAudioDeviceName(i, 0);
      if (other != nullptr) device_ = SDL_OpenAudioDevice(other, 0, &want, &have, changes);
    }
    if (device_ == 0) return fail(error);
    rate_hz_ = static_cast<std::uint32_t>(have.freq);
    // Every sink is made with this count and the callback divides by it, so it is kept at 1 or
    // more.
    channels_ = static_cast<std::uint16_t>(std::clamp<int>(have.channels, 1, static_cast<int>(kMaxDeviceChannels)));
    // Sized once here: the callback must not allocate.
    scratch_.assign(static_cast<std::size_t>(std::max<Uint16>(have.samples, kBufferFrames)) * channels_, 0.0f);
    sinks_.reserve(4);
    // Unpausing starts the callbacks, so every field they read has to be set before this line.
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  Result<std::shared_ptr<PlaybackSink>> create_sink() override {
    // A stopped device has been lost, and a sink added now would never be rendered.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return fail("the audio device has been lost");
    auto sink = std::make_shared<PlaybackSink>(rate_hz_, channels_);
    // Holding the lock keeps push_back from reallocating sinks_ while a callback is looping over
    // it.
    SDL_LockAudioDevice(device_);
    sinks_.push_back(sink);
    SDL_UnlockAudioDevice(device_);
    return sink;
  }

  void release_sink(const std::shared_ptr<PlaybackSink>& sink) override {
    SDL_LockAudioDevice(device_);
    // Removing a sink that is not attached leaves sinks_ unchanged.
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    SDL_UnlockAudioDevice(device_);
  }

 private:
  static void SDLCALL callback(void* userdata, Uint8* stream, int len) noexcept {
    auto* self = static_cast<SdlOutput*>(userdata);
    auto* out = reinterpret_cast<float*>(stream);
    // Frames in this call: bytes / 4 / channels; e.g. 8192 bytes in stereo is 1024 frames.
    const std::size_t total = static_cast<std::size_t>(len) / sizeof(float) / self->channels_;
    // The buffer starts silent and each sink's output is added to it, so with no sinks the device
    // plays silence and several sinks are summed without clamping.
    std::fill(out, out + total * self->channels_, 0.0f);
    // E.g. scratch_ holds 2048 floats in stereo, so chunk = 1024; a request for 1500 frames
    // renders 1024 and then 476.
    const std::size_t chunk = self->scratch_.size() / self->channels_;
    for (const auto& sink : self->sinks_) {
      for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(chunk, total - done);
        sink->render(self->scratch_.data(), n);
        float* o = out + done * self->channels_;
        for (std::size_t i = 0; i < n * self->channels_; ++i) o[i] += self->scratch_[i];
        done += n;
      }
    }
  }

  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::uint32_t rate_hz_ = kFallbackRateHz;
  std::uint16_t channels_ = kFallbackChannels;
  std::vector<float> scratch_;
  // Changed only under the device lock, which SDL holds around every callback.
  std::vector<std::shared_ptr<PlaybackSink>> sinks_;
};

}  // namespace

// The output is returned only after open() succeeds; otherwise its error text is passed on
// unchanged.
Result<std::unique_ptr<AudioOutput>> open_default_output() {
  auto output = std::make_unique<SdlOutput>();
  if (Status s = output->open(); !s) return s.failure();
  return std::unique_ptr<AudioOutput>(std::move(output));
}

}  // namespace ostrel::audio
