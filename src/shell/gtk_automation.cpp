// WebKit's automation sessions, for the end-to-end tests of the automation build.

#include "shell/gtk_automation.h"

#include <utility>

namespace ostrel::shell {

#ifdef OSTREL_AUTOMATION

namespace {

using FirstView = std::function<WebKitWebView*()>;

// WebDriver's new browsing context is the program's first window. The windows of start-up are
// made before the loop first runs, and the loop is what serves the session's request, so it
// always finds one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return (*static_cast<FirstView*>(data))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ostrel");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), data);
}

}  // namespace

// Set by WebKitWebDriver when it starts the program.
bool started_by_webdriver() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> first_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The sessions' handlers share it; it goes with the context.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started), new FirstView(std::move(first_view)),
      [](gpointer data, GClosure*) { delete static_cast<FirstView*>(data); }, GConnectFlags(0));
}

#else

bool started_by_webdriver() { return false; }

void allow_automation(WebKitWebContext*, std::function<WebKitWebView*()>) {}

#endif

}  // namespace ostrel::shell
