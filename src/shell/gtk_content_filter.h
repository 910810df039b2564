#pragma once
// The remote-content filter every web view of the program loads its pages under: nothing from
// outside is ever loaded. For the GTK backend's files only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ostrel::shell {

// Compiled from its rules at every start, into a private temporary folder that goes as soon as
// the filter is in memory: a compiled filter taken from disk could be one that anybody able to
// write the user's folders put there.
class RemoteContentFilter {
 public:
  // The outcome of the compile: ok, or why no page may load.
  using Done = std::function<void(Status)>;

  RemoteContentFilter() = default;
  ~RemoteContentFilter();
  RemoteContentFilter(const RemoteContentFilter&) = delete;
  RemoteContentFilter& operator=(const RemoteContentFilter&) = delete;

  // Starts the compile; `done` runs on the main thread when it has finished, unless cancel()
  // came first. Fails at once, and `done` never runs, when there is no folder to compile in.
  Status start(Done done);
  // A compile still under way answers into nothing.
  void cancel();
  // Null until `done` has run with success.
  WebKitUserContentFilter* filter() const { return filter_; }

 private:
  static void on_compiled(GObject* store, GAsyncResult* result, gpointer data);
  void remove_dir();
  void remove_engine_leftovers();

  WebKitUserContentFilterStore* store_ = nullptr;
  GCancellable* cancel_ = g_cancellable_new();
  WebKitUserContentFilter* filter_ = nullptr;
  std::string dir_;  // the private folder the filter is compiled in, until it is in memory
  Done done_;
  std::vector<std::string> temporaries_before_;  // the engine's temporary files before the compile
};

}  // namespace ostrel::shell
