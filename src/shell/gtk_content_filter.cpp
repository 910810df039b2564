// The remote-content filter's rules and their compile in a private folder.

#include "shell/gtk_content_filter.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::shell {

namespace {

// Every request for another network or file URL is blocked, whatever a page asks for (data:
// and blob: URLs stay usable).
constexpr std::string_view kNoRemoteContent = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftps?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

constexpr const char* kFilterFailure = "cannot compile the remote-content filter: ";

}  // namespace

RemoteContentFilter::~RemoteContentFilter() {
  cancel();
  g_object_unref(cancel_);
  if (store_ != nullptr) g_object_unref(store_);
  if (filter_ != nullptr) webkit_user_content_filter_unref(filter_);
  remove_dir();
}

namespace {

constexpr std::string_view kEngineTemporary = "ContentRuleList-";

// The names of the web engine's temporary compile files in the temporary folder.
std::vector<std::string> engine_temporaries() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_get_tmp_dir(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(kEngineTemporary)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status RemoteContentFilter::start(Done done) {
  // A compile that fails (a full temporary folder) leaves the web engine's empty temporary file
  // behind; those that were there before are not ours.
  temporaries_before_ = engine_temporaries();
  GError* error = nullptr;
  char* tmp = g_dir_make_tmp("ostrel-filter-XXXXXX", &error);
  if (tmp == nullptr) {
    Status failed = fail(kFilterFailure + std::string(error->message));
    g_error_free(error);
    return failed;
  }
  dir_ = tmp;
  g_free(tmp);
  done_ = std::move(done);
  store_ = webkit_user_content_filter_store_new(dir_.c_str());
  GBytes* source = g_bytes_new_static(kNoRemoteContent.data(), kNoRemoteContent.size());
  webkit_user_content_filter_store_save(store_, "no-remote-content", source, cancel_,
                                        &RemoteContentFilter::on_compiled, this);
  g_bytes_unref(source);
  return {};
}

void RemoteContentFilter::cancel() { g_cancellable_cancel(cancel_); }

// An answer cancelled because its owner went touches nothing.
void RemoteContentFilter::on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  const std::string text = error != nullptr ? error->message : "unknown error";
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;
  auto* self = static_cast<RemoteContentFilter*>(data);
  self->filter_ = filter;
  // Held in memory now, or never: a temporary copy on disk has done its work either way.
  self->remove_dir();
  if (filter == nullptr) self->remove_engine_leftovers();
  self->done_(filter != nullptr ? Status{} : Status{fail(kFilterFailure + text)});
}

void RemoteContentFilter::remove_engine_leftovers() {
  const std::filesystem::path tmp = g_get_tmp_dir();
  for (const std::string& name : engine_temporaries()) {
    if (std::find(temporaries_before_.begin(), temporaries_before_.end(), name) != temporaries_before_.end()) continue;
    std::error_code ec;
    // Only an empty one: the engine's own file that got nothing written, not another's work.
    if (std::filesystem::is_regular_file(tmp / name, ec) && std::filesystem::file_size(tmp / name, ec) == 0 && !ec) {
      std::filesystem::remove(tmp / name, ec);
    }
  }
}

void RemoteContentFilter::remove_dir() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

}  // namespace ostrel::shell
