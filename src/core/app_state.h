#pragma once
// The one shared application state, built once by run() and alive until the process ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/audio_handle.h"
#include "base/poison_lock.h"
#include "base/result.h"
#include "core/app_store.h"
#include "core/menu.h"
#include "media/frame_index_cache.h"
#include "platform/platform.h"

namespace ostrel::core {

struct AppState {
  audio::AudioHandle audio;
  std::unique_ptr<AppStore> store;
  // Shared by the scans and the player, so a book's walk serves both.
  std::shared_ptr<media::FrameIndexCache> frame_indexes;
  // Native menus are not built on this platform; both slots stay empty and the two menu
  // commands change nothing. The items that act on the current book:
  std::shared_ptr<PoisonMutex<std::vector<std::shared_ptr<NativeMenuItem>>>> track_menu_items =
      std::make_shared<PoisonMutex<std::vector<std::shared_ptr<NativeMenuItem>>>>();
  // The recent-files submenu, when there is one:
  std::shared_ptr<PoisonMutex<std::shared_ptr<NativeSubmenu>>> recent_submenu =
      std::make_shared<PoisonMutex<std::shared_ptr<NativeSubmenu>>>();
  // Each scanned book's file as the scan found it, by the path the page sent: a load of a file
  // changed since then measures its length again instead of trusting the listed one.
  std::shared_ptr<PoisonMutex<std::unordered_map<std::string, platform::FileMetadata>>> scanned_files =
      std::make_shared<PoisonMutex<std::unordered_map<std::string, platform::FileMetadata>>>();
};

// The state over `store`, with the audio thread started; fails with the audio system's text.
// Frame indexes are kept in `frame_index_folder` between runs, in memory only when it is empty.
inline Result<std::shared_ptr<AppState>> make_app_state(std::unique_ptr<AppStore> store,
                                                        std::filesystem::path frame_index_folder = {}) {
  auto indexes = std::make_shared<media::FrameIndexCache>(std::move(frame_index_folder));
  Result<audio::AudioHandle> audio = audio::AudioHandle::spawn(audio::EngineDeps::defaults(indexes));
  if (!audio) return audio.failure();
  return std::make_shared<AppState>(AppState{std::move(audio).value(), std::move(store), std::move(indexes)});
}

}  // namespace ostrel::core
