#pragma once
// The narrow platform interface under App: native windows with one web view each, the page
// server and message handler wiring, script evaluation, native file dialogs and the main
// loop. The bridge protocol, the key check and the one-answer rule live in App; a backend only
// carries calls in and answers out. GTK + WebKitGTK is the one implementation here; a WebView2
// backend would be a second.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace ostrel::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "mp3"
};

struct DialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;  // empty: the platform's own
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string proposed_name;  // save only; one path component
};

// A file-dialog pattern for one extension that also matches upper- and mixed-case names:
// "mp3" gives "*.[mM][pP]3", so BOOK.MP3 is offered too.
std::string extension_pattern(std::string_view extension);

// The picked paths, or nullopt when the user cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once, before any other call; the App outlives the backend's use of it.
  virtual void attach(App& app) = 0;

  // Builds and shows the window with its web view on the page `options.page` of our scheme.
  // `bridge_script` holds the key: it runs where only the bridge's own carrier sees it, never
  // the page's scripts; `page_scripts` run before the page's own. Both in the main frame of our
  // own pages only.
  virtual Status open_window(const WindowOptions& options, const std::string& bridge_script,
                             const std::vector<std::string>& page_scripts) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  // `ran`, when given, runs on the main thread once the page has run the script or can no longer
  // run it; a page whose script is busy runs nothing until it is free, so `ran` may never come.
  virtual void evaluate(std::string_view label, const std::string& script, std::function<void()> ran = {}) = 0;
  // Loads the window's page anew, as a fresh start of it.
  virtual void reload(std::string_view label) = 0;
  // Shows a native message over the window `parent_label` (or alone when there is none);
  // `done` runs on the main thread once the user has closed it.
  virtual void show_message(std::string_view parent_label, const std::string& text, std::function<void()> done) = 0;
  // Asks a native question over the window `parent_label`; `done` runs on the main thread with
  // the index of the answer chosen. The first answer is the default one, and closing the
  // question without choosing gives it too.
  virtual void ask(std::string_view parent_label, const std::string& text, const std::vector<std::string>& answers,
                   std::function<void(std::size_t)> done) = 0;
  // Runs `fn` on the main thread once `delay` has passed; main thread only.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // Runs the main loop until quit_loop(); main thread only. Fails when the backend ended the
  // loop itself because it can serve no page (its error).
  virtual Status run_loop() = 0;
  virtual void quit_loop() = 0;
  // Destroys the windows left when the loop has ended.
  virtual void destroy_all() = 0;
  // Runs `fn` on the main thread; at once when called there.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Shows a native file dialog over the window `parent_label`; `done` runs on the main thread.
  virtual void pick_paths(std::string_view parent_label, const DialogRequest& request, DialogDone done) = 0;
};

// The GTK + WebKitGTK backend; fails when no display can be opened.
Result<std::unique_ptr<Backend>> make_platform_backend(const ShellContext& context);

}  // namespace ostrel::shell
