#pragma once
// The seam through which WebKitWebDriver drives the program's windows. It exists in the
// automation build only (OSTREL_AUTOMATION); in every other build these calls do nothing, so no
// other build can be driven. For the GTK backend's files only.

#include <webkit2/webkit2.h>

#include <functional>

namespace ostrel::shell {

// True when WebKitWebDriver started the program: its views then say they are driven.
bool started_by_webdriver();

// Lets WebDriver drive the views of `context`. `first_view` gives the view a session's new
// browsing context is, or null when there is none; it is called on the main thread for as long
// as `context` lives.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view);

}  // namespace ostrel::shell
