// GTK's message dialogs and native file choosers behind the backend's dialog calls.

#include "shell/gtk_dialogs.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace ostrel::shell {

namespace {

// Data for one message dialog's response handler: the list of open messages to drop the dialog
// from, and what runs with the response. The closure's destroy notify frees it when the handler
// goes.
struct MessageDone {
  std::vector<GtkWidget*>* open;
  std::function<void(gint)> done;
};

}  // namespace

// An error message with a single Close button; `done` takes no response, so every way of closing
// it counts alike.
void NativeDialogs::show_message(GtkWindow* parent, const std::string& text, std::function<void()> done) {
  GtkWidget* dialog = message(parent, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, text);
  present(dialog, [done = std::move(done)](gint) { done(); });
}

void NativeDialogs::ask(GtkWindow* parent, const std::string& text, const std::vector<std::string>& answers,
                        std::function<void(std::size_t)> done) {
  GtkWidget* dialog = message(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, text);
  // Each answer becomes a button whose response id is its index: answers {"Save", "Discard",
  // "Cancel"} give ids 0, 1 and 2.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), answers[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // Any response outside 0 to count-1 maps to answer 0. With three answers, the delete-event
  // response (-4) gives 0, and so does Escape.
  present(dialog, [done = std::move(done), count = answers.size()](gint response) {
    // Escape or the window manager's close give a negative response: the default answer.
    done(response >= 0 && static_cast<std::size_t>(response) < count ? static_cast<std::size_t>(response) : 0);
  });
}

void NativeDialogs::pick_paths(GtkWindow* parent, const DialogRequest& request, DialogDone done) {
  bool save = request.kind == DialogRequest::Kind::Save;
  // An empty title passes null, so GTK picks its own heading for the chooser.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Several files only when opening; a save always names exactly one path.
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (save) {
    // GTK itself asks before an existing file is replaced, so `done` only sees a path the user
    // confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  // The heap copy of `done` lives as long as the connection and is deleted by the closure's
  // destroy notify once the handler is gone.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(&NativeDialogs::on_chooser_response), new DialogDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Disconnecting the handler first means no `done` runs for a message closed here, while its
// MessageDone is still freed with the closure.
void NativeDialogs::close_messages() {
  while (!messages_.empty()) {
    GtkWidget* dialog = messages_.back();
    messages_.pop_back();
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&NativeDialogs::on_message_response), nullptr);
    gtk_widget_destroy(dialog);
  }
}

GtkWidget* NativeDialogs::message(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                                  const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  return dialog;
}

// Shows the message with the keyboard's focus on it; `done` gets its response once it is closed.
void NativeDialogs::present(GtkWidget* dialog, std::function<void(gint)> done) {
  // Recorded so close_messages can find every message still open.
  messages_.push_back(dialog);
  // Closed by a button, Escape or the window manager: each is a response.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(&NativeDialogs::on_message_response),
      new MessageDone{&messages_, std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<MessageDone*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void NativeDialogs::on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* message = static_cast<MessageDone*>(data);
  std::vector<GtkWidget*>& open = *message->open;
  // The dialog leaves the list and `done` is moved out before the destroy, which frees `message`.
  // `done` runs last, so it may open another message safely.
  open.erase(std::remove(open.begin(), open.end(), GTK_WIDGET(dialog)), open.end());
  std::function<void(gint)> done = std::move(message->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `message`
  done(response);
}

void NativeDialogs::on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<DialogDone*>(data);
  std::optional<std::vector<std::string>> paths;
  // Cancel, Escape or closing the chooser leave `paths` empty, so `done` can tell a dismissal
  // apart from an accepted empty list.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths->push_back(static_cast<char*>(f->data));
      // Each name is copied into the vector before GTK's string is freed.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  (*done)(std::move(paths));
  // The chooser is released only after `done` has returned, so the DialogDone it holds stays valid
  // during the call.
  g_object_unref(dialog);
}

}  // namespace ostrel::shell
