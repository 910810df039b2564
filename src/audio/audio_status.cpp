/*
 * Reads the shared levels cell by cell, guards the published status with a reader-writer lock, and
 * writes both records as JSON through their field codecs.
 */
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
  // Exclusive: readers wait until the whole status has been replaced.
  std::unique_lock lock(mutex_);
  status_ = status;
}

AudioStatus StatusSnapshot::read() const {
  // Shared: many readers copy at once, and each gets one complete status.
  std::shared_lock lock(mutex_);
  return status_;
}

void serialize_audio_levels(json::Writer& w, const AudioLevels& levels) { json::Codec<AudioLevels>::write(w, levels); }

void serialize_audio_status(json::Writer& w, const AudioStatus& s) { json::Codec<AudioStatus>::write(w, s); }

std::string audio_status_json(const AudioStatus& status) { return json::to_compact(status); }

}  // namespace ostrel::audio
