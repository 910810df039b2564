// The reference floors: a bare WebKitGTK window with nothing of the program's native side in it.
// Built with the program's flags and started the same way as the program's own measurement, so
// their ratio shows what the program adds.
//
//   --page blank   (default) a blank page: the engine's own start-up and memory
//   --page main    the built main page (web/dist) with no native side: a page of this size,
//                  its commands unanswered, for memory
//   --page meter   a copy of the main page's VU meter in the built style sheet, animated on
//                  every frame (meter_floor.html), for CPU per frame while playing
//
// Prints "first paint: N ms" (from the start of main to the second animation frame after the
// page has loaded, the end point the program's bridge benchmark uses), then keeps the window
// open for --hold SECONDS (default 0) so a caller can measure the processes. With --frames it
// also counts animation frames from the first paint on and prints "frames: N" every second,
// so a caller can divide the CPU time it measured between two such lines by the frames.
// --dist DIR names the built pages (default: the checkout's web/dist).
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/bare_window [--page meter] [--hold 10]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
int g_hold_seconds = 0;
bool g_count_frames = false;
std::filesystem::path g_dist = OSTREL_BENCH_WEB_DIST;

constexpr const char* kScheme = "floor";
constexpr const char* kTwoFrames =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";
constexpr const char* kFrameCounter =
    "window.__floorFrames = 0;"
    "const count = () => { window.__floorFrames++; requestAnimationFrame(count); };"
    "requestAnimationFrame(count);";

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_frames(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  std::printf("frames: %d\n", jsc_value_to_int32(value));
  std::fflush(stdout);
  g_object_unref(value);
}

gboolean report_frames(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.__floorFrames", -1, nullptr, nullptr, nullptr,
                                      on_frames, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_painted(GObject* view, GAsyncResult*, gpointer) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
  std::printf("first paint: %.1f ms\n", ms);
  std::fflush(stdout);
  if (g_count_frames) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFrameCounter, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_timeout_add_seconds(1, report_frames, view);
  }
  g_timeout_add_seconds(static_cast<guint>(g_hold_seconds), quit_loop, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_painted, nullptr);
}

// The file a floor page asks for: the meter copy, the built style sheet (whatever its hashed
// name) as /style.css, else the built pages' own files.
std::filesystem::path file_for(const std::string& path) {
  if (path == "/meter-floor.html") return OSTREL_BENCH_METER_PAGE;
  if (path == "/style.css") {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_dist / "assets", ignored)) {
      if (entry.path().extension() == ".css") return entry.path();
    }
  }
  return g_dist / std::filesystem::path(path).relative_path();
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* asked = webkit_uri_scheme_request_get_path(request);
  const std::filesystem::path file = file_for(asked != nullptr ? asked : "/");
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string extension = file.extension();
  const char* type = extension == ".js"    ? "text/javascript"
                     : extension == ".css" ? "text/css"
                                           : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  g_start = Clock::now();
  std::string page = "blank";
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--hold") == 0 && has_value) g_hold_seconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--page") == 0 && has_value) page = argv[++i];
    else if (std::strcmp(argv[i], "--dist") == 0 && has_value) g_dist = argv[++i];
    else if (std::strcmp(argv[i], "--frames") == 0) g_count_frames = true;
  }
  if (page != "blank" && page != "main" && page != "meter") {
    std::fprintf(stderr, "unknown page %s (blank, main or meter)\n", page.c_str());
    return 2;
  }
  gtk_init(&argc, &argv);

  // The built pages are module scripts: like the program's own scheme, this one is secure.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_widget_show_all(window);
  if (page == "blank") {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", nullptr);
  } else {
    const std::string uri = std::string(kScheme) + "://localhost/" + (page == "main" ? "index.html" : "meter-floor.html");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  }
  gtk_main();
  return 0;
}
