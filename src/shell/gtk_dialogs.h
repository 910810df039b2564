#pragma once
// The native dialogs over the program's windows: messages, questions and file choosers. For the
// GTK backend's files only.

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace ostrel::shell {

// Each dialog is modal over `parent` and titled as it; alone when `parent` is null. Main thread only.
class NativeDialogs {
 public:
  NativeDialogs() = default;
  NativeDialogs(const NativeDialogs&) = delete;
  NativeDialogs& operator=(const NativeDialogs&) = delete;

  // `done` runs once the user has closed the message.
  void show_message(GtkWindow* parent, const std::string& text, std::function<void()> done);
  // `done` gets the index of the answer chosen; closing without choosing gives the first.
  void ask(GtkWindow* parent, const std::string& text, const std::vector<std::string>& answers,
           std::function<void(std::size_t)> done);
  void pick_paths(GtkWindow* parent, const DialogRequest& request, DialogDone done);

  // Closes the messages and questions still open without running what their close would.
  void close_messages();

 private:
  GtkWidget* message(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text);
  void present(GtkWidget* dialog, std::function<void(gint)> done);
  static void on_message_response(GtkDialog* dialog, gint response, gpointer data);
  static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data);

  std::vector<GtkWidget*> messages_;  // shown and not yet closed
};

}  // namespace ostrel::shell
