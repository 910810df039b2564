// The reference floor for start-up and memory: a bare WebKitGTK window showing a blank page,
// with nothing of the program in it. Built with the program's flags and started the same way
// as the program's own measurement, so their ratio shows what the program adds.
//
// Prints "first paint: N ms" (from the start of main to the second animation frame after the
// page has loaded, the end point the program's bridge benchmark uses), then keeps the window
// open for --hold SECONDS (default 0) so a caller can measure the processes' memory.
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/bare_window [--hold 10]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
int g_hold_seconds = 0;

constexpr const char* kTwoFrames =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_painted(GObject*, GAsyncResult*, gpointer) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
  std::printf("first paint: %.1f ms\n", ms);
  std::fflush(stdout);
  g_timeout_add_seconds(static_cast<guint>(g_hold_seconds), quit_loop, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  g_start = Clock::now();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) g_hold_seconds = std::atoi(argv[i + 1]);
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", nullptr);
  gtk_main();
  return 0;
}
