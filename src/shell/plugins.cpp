/*
 * Provides the built-in dialog, fs and process plug-ins and two helpers for file dialogs. The
 * dialog plug-in checks the call's `options` map and turns it into a DialogRequest. It then asks
 * the backend, or in automation builds a scripted list, for paths, opens the picked paths to the
 * access check and answers null, one path or an array. The fs plug-in writes text only to a path
 * the access check puts in scope. The process plug-in answers its call before asking the App to
 * restart. Bad arguments are rejected through invalid_args_text, and each handle returns false
 * only for a command it does not know.
 */
#include "shell/plugins.h"

#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "json/record.h"
#include "json/writer.h"
#include "platform/platform.h"
#include "shell/backend.h"

namespace ostrel::shell {

// Builds a glob that ignores letter case: "png" gives "*.[pP][nN][gG]" and "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]". A lone "*" stays "*" and matches every file.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      out += '[';  // a pattern character stands for itself
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Turns a name into one path component by replacing separators and NUL with '_'. For example,
// "../x" becomes ".._x". A name that is exactly "." or ".." becomes "_" or "__".
std::string single_component(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

namespace {

// Reads one argument of a plug-in command; failures are the call's rejection text.
class Args {
 public:
  Args(const CommandCall& call, std::string_view command) : call_(call), command_(command) {}

  // A missing argument and one that is not a map are both rejected against `key` with the
  // command's name.
  Result<const json::Value*> object(std::string_view key) const {
    Result<const json::Value*> v = call_.arg(key);
    if (!v) return fail(invalid_args_text(command_, key, v.error()));
    if (!(*v)->is_object()) return fail(invalid_args_text(command_, key, json::invalid_type(**v, "a map").message));
    return v;
  }
  Result<std::string> string(std::string_view key) const {
    Result<const json::Value*> v = call_.arg(key);
    if (!v) return fail(invalid_args_text(command_, key, v.error()));
    if (!(*v)->is_string()) return fail(invalid_args_text(command_, key, json::invalid_type(**v, "a string").message));
    return (*v)->as_string();
  }

 private:
  const CommandCall& call_;
  std::string_view command_;
};

// Optional members of the dialogs' `options` object; a wrong kind is refused like a missing one.
Result<std::string> optional_string(const json::Value& options, std::string_view key, std::string_view command) {
  const json::Value* v = options.find(key);
  // A missing or null member counts as an empty string, not as an error.
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return fail(invalid_args_text(command, "options", json::invalid_type(*v, "a string").message));
  return v->as_string();
}

Result<std::vector<FileFilter>> read_filters(const json::Value& options, std::string_view command) {
  std::vector<FileFilter> filters;
  const json::Value* list = options.find("filters");
  // Missing or null filters mean no filters. Otherwise every item needs a string `name` and an
  // array `extensions` of strings, and one bad item rejects the whole call.
  if (list == nullptr || list->is_null()) return filters;
  auto bad = [&](const json::Value& v, std::string_view expected) {
    return fail(invalid_args_text(command, "options", json::invalid_type(v, expected).message));
  };
  if (!list->is_array()) return bad(*list, "a sequence");
  for (const json::Value& item : list->items()) {
    if (!item.is_object()) return bad(item, "struct DialogFilter");
    FileFilter f;
    const json::Value* name = item.find("name");
    const json::Value* extensions = item.find("extensions");
    if (name == nullptr || !name->is_string()) return fail(invalid_args_text(command, "options", "missing field `name`"));
    if (extensions == nullptr || !extensions->is_array()) {
      return fail(invalid_args_text(command, "options", "missing field `extensions`"));
    }
    f.name = name->as_string();
    for (const json::Value& e : extensions->items()) {
      if (!e.is_string()) return bad(e, "a string");
      f.extensions.push_back(e.as_string());
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

#ifdef OSTREL_AUTOMATION
// End-to-end tests answer the dialogs themselves: OSTREL_TEST_DIALOG_ANSWERS holds a JSON
// array whose elements are used in order, each null (cancelled) or an array of paths.
class ScriptedAnswers {
 public:
  ScriptedAnswers() {
    // Setting the variable turns scripting on even when its text is not a JSON array. The list is
    // then empty and every dialog is cancelled.
    const char* text = std::getenv("OSTREL_TEST_DIALOG_ANSWERS");
    if (text == nullptr) return;
    active_ = true;
    Result<json::Value> parsed = json::parse_text(text);
    if (!parsed || !parsed->is_array()) return;
    for (const json::Value& answer : parsed->items()) {
      // An element that is not an array cancels its dialog. Non-string paths inside an array are
      // dropped, so an array left empty is also answered null.
      if (!answer.is_array()) {
        answers_.push_back(std::nullopt);
        continue;
      }
      std::vector<std::string> paths;
      for (const json::Value& p : answer.items()) {
        if (p.is_string()) paths.push_back(p.as_string());
      }
      answers_.push_back(std::move(paths));
    }
  }
  bool active() const { return active_; }
  std::optional<std::vector<std::string>> next() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

 private:
  bool active_ = false;
  std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> answers_;
};
#endif

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, CommandCall call) override {
    if (command != "open" && command != "save") return false;
    bool save = command == "save";
    const CommandResolver& resolver = call.resolver();
    Result<const json::Value*> options = Args(call, call.name()).object("options");
    // A rejected call still returns true, since the command exists.
    if (!options) return resolver.reject(options.error()), true;
    DialogRequest request;
    request.kind = save ? DialogRequest::Kind::Save : DialogRequest::Kind::Open;
    Result<std::string> title = optional_string(**options, "title", call.name());
    if (!title) return resolver.reject(title.error()), true;
    request.title = *title;
    Result<std::vector<FileFilter>> filters = read_filters(**options, call.name());
    if (!filters) return resolver.reject(filters.error()), true;
    request.filters = std::move(filters.value());
    if (save) {
      Result<std::string> proposed = optional_string(**options, "defaultPath", call.name());
      if (!proposed) return resolver.reject(proposed.error()), true;
      // The proposed name is cut to one component, so "dir/name.txt" is proposed as
      // "dir_name.txt".
      request.proposed_name = single_component(*proposed);
    } else if (const json::Value* multiple = (*options)->find("multiple"); multiple && multiple->is_bool()) {
      request.multiple = multiple->as_bool();
    }

    App& app = call.app();
    // `resolver` refers into `call`, which ends with this method, while `done` may run later. The
    // resolver is therefore copied into the callback. The App is captured by reference and must
    // outlive the dialog.
    CommandResolver answer = resolver;
    bool multiple = request.multiple;
    DialogDone done = [&app, answer, save, multiple](std::optional<std::vector<std::string>> paths) {
      // A cancelled dialog, or one that picks nothing, is answered "null".
      if (!paths || paths->empty()) {
        answer.answer("null");
        return;
      }
      // Least privilege: what the open dialog picked is readable, only a save path writable.
      for (const std::string& p : *paths) app.access().allow_picked_path(p, save);
      // Without `multiple` the answer is the first path as a JSON string. With it, the answer is
      // an array, even for one path.
      if (!multiple) {
        answer.answer(json::quote(paths->front()));
        return;
      }
      json::Writer w;
      w.begin_array();
      for (const std::string& p : *paths) w.string(p);
      w.end_array();
      answer.answer(w.take());
    };
#ifdef OSTREL_AUTOMATION
    // While scripting is on, no dialog is shown. Once the list is used up, every dialog is
    // answered "null".
    if (scripted_.active()) {
      done(scripted_.next());
      return true;
    }
#endif
    app.backend().pick_paths(call.window_label(), request, std::move(done));
    return true;
  }

#ifdef OSTREL_AUTOMATION
 private:
  ScriptedAnswers scripted_;
#endif
};

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(std::string_view command, CommandCall call) override {
    if (command != "write_text_file") return false;
    const CommandResolver& resolver = call.resolver();
    Args args(call, call.name());
    Result<std::string> path = args.string("path");
    if (!path) return resolver.reject(path.error()), true;
    Result<std::string> contents = args.string("contents");
    if (!contents) return resolver.reject(contents.error()), true;
    // What was checked is what is opened: the folder as the check resolved it, and a link at
    // the last component followed only where the user picked that name in the save dialog.
    const std::optional<ScopedPath> target = call.app().access().path_in_scope(*path, true);
    // The rejection text shows the path as the page gave it, not the path the check resolved.
    if (!target) return resolver.reject("forbidden path: " + platform::display_path_text(*path)), true;
    const std::error_code error = target->picked ? platform::write_file(target->path, *contents)
                                                 : platform::write_file_no_follow(target->path, *contents);
    if (error) {
      return resolver.reject("failed to write " + platform::display_path_text(*path) + ": " + platform::error_text(error)), true;
    }
    resolver.answer("null");
    return true;
  }
};

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(std::string_view command, CommandCall call) override {
    if (command != "restart") return false;
    // The call is answered before the restart is asked for.
    call.resolver().answer("null");
    call.app().restart();
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<FsPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace ostrel::shell
