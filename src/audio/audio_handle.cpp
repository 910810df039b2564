#include "audio/audio_handle.h"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace ostrel::audio {

Result<AudioHandle> AudioHandle::spawn() { return spawn(EngineDeps::defaults(std::make_shared<media::FrameIndexCache>())); }

Result<AudioHandle> AudioHandle::spawn(EngineDeps deps) {
  auto [sender, receiver] = bounded_channel<AudioCommand>(COMMAND_QUEUE_CAPACITY);
  auto status = std::make_shared<StatusSnapshot>();
  try {
    std::thread thread(
        [receiver = std::move(receiver), status, deps = std::move(deps)]() mutable {
          try {
            audio_thread_main(std::move(receiver), std::move(status), std::move(deps));
          } catch (...) {
            // The thread ends; its queue closes and every later request reports that.
          }
        });
    // Never joined: the process ends without waiting for the audio thread.
    thread.detach();
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: " + platform::os_error_text(e.code().value()));
  }
  return AudioHandle(std::move(sender), std::move(status));
}

template <class Reply, class Request>
Reply AudioHandle::request(Request make) {
  auto [reply, answer] = bounded_channel<Reply>(1);
  status_->count_sent();
  if (Status sent = commands_.send(AudioCommand{make(std::move(reply))}); !sent) {
    status_->count_unsent();
    return sent.failure();
  }
  auto got = answer.recv();
  if (!got) return fail(kRecvDisconnected);
  return std::move(*got);
}

Status AudioHandle::load(const std::string& path, double start, double duration) {
  return request<Status>([&](Sender<Status> r) { return AudioCommand::Load{path, start, duration, std::move(r)}; });
}

Status AudioHandle::play() {
  return request<Status>([](Sender<Status> r) { return AudioCommand::Play{std::move(r)}; });
}

Status AudioHandle::pause() {
  return request<Status>([](Sender<Status> r) { return AudioCommand::Pause{std::move(r)}; });
}

Result<bool> AudioHandle::toggle() {
  return request<Result<bool>>([](Sender<Result<bool>> r) { return AudioCommand::Toggle{std::move(r)}; });
}

Result<double> AudioHandle::seek_to(double seconds) {
  return request<Result<double>>(
      [&](Sender<Result<double>> r) { return AudioCommand::SeekTo{seconds, std::move(r)}; });
}

Result<double> AudioHandle::seek_relative(double delta_seconds) {
  return request<Result<double>>(
      [&](Sender<Result<double>> r) { return AudioCommand::SeekRelative{delta_seconds, std::move(r)}; });
}

// Each request is counted before it goes on the queue (see StatusSnapshot).
void AudioHandle::set_volume(float volume) {
  status_->count_sent();
  if (!commands_.send(AudioCommand{AudioCommand::SetVolume{volume}})) status_->count_unsent();
}

void AudioHandle::set_speed(float speed) {
  status_->count_sent();
  if (!commands_.send(AudioCommand{AudioCommand::SetSpeed{speed}})) status_->count_unsent();
}

AudioStatus AudioHandle::status() {
  auto [reply, answer] = bounded_channel<AudioStatus>(1);
  // Never waits for room: while a long load holds the thread, a full queue would keep the asker
  // far beyond the status's limit, and the snapshot is what it would get after the wait anyway.
  status_->count_sent();
  if (commands_.try_send(AudioCommand{AudioCommand::GetStatus{std::move(reply)}})) {
    auto got = answer.recv_timeout(STATUS_WAIT);
    if (got.outcome == RecvOutcome::Value) return std::move(*got.value);
  } else {
    status_->count_unsent();
  }
  return status_->read();
}

AudioStatus AudioHandle::status_now() {
  if (status_->shows_all_sent()) return status_->read();
  return status();
}

}  // namespace ostrel::audio
