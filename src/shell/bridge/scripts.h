#pragma once
// The bridge's page scripts, each embedded at build time from its .js file in this folder.

namespace ostrel::shell {

// page_post.js: the page's `window.__OSTREL_IPC__.post`, in the page's main world.
extern const char kPagePostScript[];
// carrier.js: carries the page's calls to the native message handler, in the bridge's world.
extern const char kBridgeCarrierScript[];

}  // namespace ostrel::shell
