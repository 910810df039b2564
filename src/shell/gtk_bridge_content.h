#pragma once
// What a window's view carries for the bridge: its scripts, each in its script world, and the
// native message handler the carrier posts to. For the GTK backend's files only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace ostrel::shell {

// The name of the message handler; its messages arrive as the content manager's signal
// "script-message-with-reply-received::ostrel".
inline constexpr const char* kBridgeHandler = "ostrel";

// A content manager with the bridge in place, for one view: `key_script` and the carrier in the
// bridge's world, then bridge/page_post.js and `page_scripts` in the page's, all in the main frame
// of our own pages only and before the page's own scripts. The caller owns it.
WebKitUserContentManager* new_bridge_content(const std::string& key_script,
                                             const std::vector<std::string>& page_scripts);

}  // namespace ostrel::shell
