#pragma once
// The one shared application state, built once by run() and alive until the process ends.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_handle.h"
#include "base/poison_lock.h"
#include "base/result.h"
#include "core/app_store.h"
#include "core/menu.h"

namespace ostrel::core {

struct AppState {
  audio::AudioHandle audio;
  std::unique_ptr<AppStore> store;
  // Native menus are not built on this platform; both slots stay empty and the two menu
  // commands change nothing. The items that act on the current book:
  std::shared_ptr<PoisonMutex<std::vector<std::shared_ptr<NativeMenuItem>>>> track_menu_items =
      std::make_shared<PoisonMutex<std::vector<std::shared_ptr<NativeMenuItem>>>>();
  // The recent-files submenu, when there is one:
  std::shared_ptr<PoisonMutex<std::shared_ptr<NativeSubmenu>>> recent_submenu =
      std::make_shared<PoisonMutex<std::shared_ptr<NativeSubmenu>>>();
};

// The state over `store`, with the audio thread started; fails with the audio system's text.
inline Result<std::shared_ptr<AppState>> make_app_state(std::unique_ptr<AppStore> store) {
  Result<audio::AudioHandle> audio = audio::AudioHandle::spawn();
  if (!audio) return audio.failure();
  return std::make_shared<AppState>(AppState{std::move(audio).value(), std::move(store)});
}

}  // namespace ostrel::core
