#pragma once
// The one shared application state, built once by run() and alive until the process ends.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_handle.h"
#include "base/poison_lock.h"
#include "core/app_store.h"

namespace ostrel::core {

// Native menus are not built on this platform; the slots stay empty and the menu commands
// change nothing.
struct NativeMenuItem {
  std::string id;
};
struct NativeSubmenu {
  std::vector<NativeMenuItem> items;
};

struct AppState {
  audio::AudioHandle audio;
  std::unique_ptr<AppStore> store;
  std::shared_ptr<PoisonMutex<std::vector<NativeMenuItem>>> track_menu_items =
      std::make_shared<PoisonMutex<std::vector<NativeMenuItem>>>();
  std::shared_ptr<PoisonMutex<std::optional<NativeSubmenu>>> recent_submenu =
      std::make_shared<PoisonMutex<std::optional<NativeSubmenu>>>();
};

}  // namespace ostrel::core
