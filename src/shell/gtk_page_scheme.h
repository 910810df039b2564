#pragma once
// Our pages' origin: the URI scheme they are served under, from the App's assets, and the check
// that a page is one of ours. For the GTK backend's files only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app_config.h"

namespace ostrel::shell {

// The asset at a path of our origin ("/index.html"), or why there is none.
using ServeAsset = std::function<Result<ServedAsset>(std::string_view path)>;

// Serves our scheme in `context` through `serve`, as a secure origin (module scripts,
// crypto.randomUUID and the clipboard need one) open to CORS. `serve` lives as long as `context`.
void register_page_scheme(WebKitWebContext* context, ServeAsset serve);

// True for a URI of our origin, the origin itself included; false for null.
bool is_our_uri(const char* uri);
// The URI of one of our pages ("index.html", a leading "/" or not).
std::string page_uri(std::string_view page);
// The pattern that matches every URI of our origin, for the scripts' allow lists.
std::string our_uri_pattern();

}  // namespace ostrel::shell
