#pragma once
// The bridge's page scripts, each embedded at build time from its .js file in this folder, and
// the filling-in of the ones that are templates.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::shell {

// page_post.js: the page's `window.__OSTREL_IPC__.post`, in the page's main world.
extern const char kPagePostScript[];
// carrier.js: carries the page's calls to the native message handler, in the bridge's world.
extern const char kBridgeCarrierScript[];
// bridge_key.js: hands the bridge the per-launch key ({key}), where only the carrier sees it.
extern const char kBridgeKeyScript[];
// dispatch_event.js: hands an event ({event}) and its payload ({payload}), each a JavaScript
// string literal, to the page's listeners.
extern const char kDispatchEventScript[];
// initial_theme.js: the theme id ({theme}) a page starts with, before its style sheet loads.
extern const char kInitialThemeScript[];

// `script` with each "{name}" of `values` replaced by its value. Only the script is searched:
// a value is inserted as given, never searched again.
std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace ostrel::shell
