#include "audio/audio_status.h"

#include <mutex>

#include "json/writer.h"

namespace ostrel::audio {

AudioLevels SharedLevels::load() const {
  AudioLevels l;
  l.left = left_.load(std::memory_order_relaxed);
  l.right = right_.load(std::memory_order_relaxed);
  l.left_peak = left_peak_.load(std::memory_order_relaxed);
  l.right_peak = right_peak_.load(std::memory_order_relaxed);
  l.channels = channels_.load(std::memory_order_relaxed);
  return l;
}

void StatusSnapshot::write(const AudioStatus& status) {
  std::unique_lock lock(mutex_);
  status_ = status;
}

AudioStatus StatusSnapshot::read() const {
  std::shared_lock lock(mutex_);
  return status_;
}

void serialize_audio_levels(json::Writer& w, const AudioLevels& levels) {
  w.begin_object();
  w.key("left");
  w.number(levels.left);
  w.key("right");
  w.number(levels.right);
  w.key("left_peak");
  w.number(levels.left_peak);
  w.key("right_peak");
  w.number(levels.right_peak);
  w.key("channels");
  w.integer(static_cast<std::uint64_t>(levels.channels));
  w.end_object();
}

void serialize_audio_status(json::Writer& w, const AudioStatus& s) {
  w.begin_object();
  w.key("is_playing");
  w.boolean(s.is_playing);
  w.key("current_time");
  w.number(s.current_time);
  w.key("duration");
  w.number(s.duration);
  w.key("volume");
  w.number(s.volume);
  w.key("speed");
  w.number(s.speed);
  w.key("current_track");
  if (s.current_track) {
    w.string(*s.current_track);
  } else {
    w.null();
  }
  w.key("levels");
  if (s.levels) {
    serialize_audio_levels(w, *s.levels);
  } else {
    w.null();
  }
  w.end_object();
}

std::string audio_status_json(const AudioStatus& status) {
  json::Writer w(json::Writer::Style::Compact);
  serialize_audio_status(w, status);
  return w.take();
}

}  // namespace ostrel::audio
