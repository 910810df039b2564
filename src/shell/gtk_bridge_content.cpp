// The bridge's scripts and message handler in a view's content manager.

#include "shell/gtk_bridge_content.h"

#include "shell/bridge/scripts.h"
#include "shell/gtk_page_scheme.h"

namespace ostrel::shell {

namespace {

// The message handler and the script that holds the key live in a script world of their own:
// the page's scripts, and every frame, see neither. A page reaches the bridge only through the
// main-world function of bridge/page_post.js, in the main frame of one of our pages.
constexpr const char* kBridgeWorld = "ostrel-bridge";

}  // namespace

WebKitUserContentManager* new_bridge_content(const std::string& key_script,
                                             const std::vector<std::string>& page_scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  std::string allow = our_uri_pattern();
  const char* allow_list[] = {allow.c_str(), nullptr};
  auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(key_script, kBridgeWorld);
  add_script(kBridgeCarrierScript, kBridgeWorld);
  add_script(kPagePostScript, nullptr);
  for (const std::string& source : page_scripts) add_script(source, nullptr);
  return content;
}

}  // namespace ostrel::shell
