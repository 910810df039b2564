/*
 * Serves the page's updater commands. check fetches the manifest on a worker and records any newer
 * release under a fresh rid. download, install and download_and_install must name that rid and
 * also run on a worker. One UpdaterState, guarded by its mutex, carries the current rid, the
 * release, the verified bytes and a busy flag between the command handler and the workers. The
 * expected order is check, then download (which stores the verified bytes), then install;
 * download_and_install does both in one task without storing the bytes.
 */
#include "shell/updater_plugin.h"

#include <mutex>

#include "json/record.h"
#include "json/writer.h"
#include "shell/app.h"
#include "shell/process.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/manifest.h"

namespace ostrel::shell {
namespace {

using updates::DownloadEvents;
using updates::Network;
using updates::Release;
using updates::Settings;

constexpr std::string_view kDownloadEvent = "updater:download";
// Used when the page gives no timeout, or null; 30000 ms is 30 seconds.
constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};

// What the last check found, and its verified bytes once downloaded. Shared with the workers.
// The bytes are shared, never copied: a download near the size limit is held once.
struct UpdaterState {
  std::mutex mutex;
  // Each check that finds a release takes the next number, so a rid from before the latest such
  // check no longer matches.
  std::uint64_t next_rid = 1;
  std::uint64_t rid = 0;  // 0: nothing found
  Release release;
  // Set only by a plain download after verify succeeded; cleared by a check that finds a release
  // and by a successful install.
  std::shared_ptr<const std::string> verified;
  bool busy = false;  // a download or an install is running
};

// An empty date is written as JSON null, while empty notes stay an empty string.
std::string release_json(std::uint64_t rid, const Release& release, std::string_view current_version) {
  json::Writer w;
  w.begin_object();
  w.key("rid");
  w.integer(rid);
  w.key("version");
  w.string(release.version);
  w.key("currentVersion");
  w.string(current_version);
  w.key("body");
  w.string(release.notes);
  w.key("date");
  if (release.date.empty()) {
    w.null();
  } else {
    w.string(release.date);
  }
  w.end_object();
  return w.take();
}

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(Settings settings, Network network, std::optional<std::filesystem::path> target)
      : settings_(std::move(settings)), network_(std::move(network)), target_(std::move(target)) {}

  std::string_view name() const override { return "updater"; }

  // Answers false only for commands that are not this plug-in's; every refusal of its own commands
  // goes through the resolver and still answers true.
  bool handle(std::string_view command, CommandCall call) override {
    if (command == "check") return check_command(call), true;
    const bool fetch = command == "download" || command == "download_and_install";
    const bool put = command == "install" || command == "download_and_install";
    if (!fetch && !put) return false;
    const CommandResolver& resolver = call.resolver();
    Result<const json::Value*> rid = call.arg("rid");
    if (!rid) return resolver.reject(invalid_args_text(call.name(), "rid", rid.error())), true;
    // Only a JSON unsigned integer is accepted, so a negative or fractional rid is refused as not
    // u64.
    if ((*rid)->type() != json::Type::Unsigned) {
      return resolver.reject(invalid_args_text(call.name(), "rid", json::invalid_type(**rid, "u64").message)), true;
    }
    const std::uint64_t id = (*rid)->as_unsigned();
    {
      std::lock_guard lock(state_->mutex);
      // 0 is never handed out as a rid, so it always means no release has been found yet.
      if (state_->rid == 0 || state_->rid != id) {
        return resolver.reject("This update is no longer available; check for updates again."), true;
      }
      // A plain install needs bytes from an earlier download, while download_and_install fetches
      // its own.
      if (!fetch && !state_->verified) return resolver.reject("This update has not been downloaded yet."), true;
      if (state_->busy) return resolver.reject("An update is already being downloaded or installed."), true;
      // busy is set under the same lock as the checks above, so of two calls arriving together
      // only one starts a worker.
      state_->busy = true;
    }
    App& app = call.app();
    // The task clears busy whether run succeeded or failed, then answers the page with null on
    // success.
    call.app().spawn_command(resolver, [this, &app, id, fetch, put]() -> Result<std::string> {
      Status done = run(app, id, fetch, put);
      std::lock_guard lock(state_->mutex);
      state_->busy = false;
      if (!done) return done.failure();
      return std::string("null");
    });
    return true;
  }

 private:
  void check_command(CommandCall& call) {
    const CommandResolver& resolver = call.resolver();
    std::chrono::milliseconds timeout = kDefaultCheckTimeout;
    Result<const json::Value*> given = call.arg("timeout", true);
    // A failed lookup, a missing value or null all keep the 30-second default.
    if (given && *given != nullptr && !(*given)->is_null()) {
      // Any number above zero passes, fractions included; it is cut to whole milliseconds and
      // capped at 86400000 ms (a day), so 1500.7 gives 1500 ms.
      if (!(*given)->is_number() || (*given)->as_double() <= 0) {
        resolver.reject(invalid_args_text(call.name(), "timeout", json::invalid_type(**given, "u64").message));
        return;
      }
      timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min((*given)->as_double(), 86400000.0)));
    }
    const std::string current = call.app().context().version;
    call.app().spawn_command(resolver, [this, current, timeout]() -> Result<std::string> {
      // The network call runs without the state lock, so commands are not held up by a slow
      // endpoint.
      Result<std::optional<Release>> found = updates::check(settings_, current, timeout, network_);
      if (!found) return found.failure();
      // No newer release leaves the state untouched, so an earlier rid and its downloaded bytes
      // stay usable.
      if (!*found) return std::string("null");
      std::lock_guard lock(state_->mutex);
      // The update being installed stays the one the page follows.
      if (state_->busy) return release_json(state_->rid, state_->release, current);
      // A new rid makes the page's older rid invalid, and bytes verified for the previous release
      // are dropped.
      state_->rid = state_->next_rid++;
      state_->release = std::move(**found);
      state_->verified.reset();
      return release_json(state_->rid, state_->release, current);
    });
  }

  // Copies the release and bytes under the lock, then works without it; a check meanwhile cannot
  // swap the release because busy makes it answer the current one.
  Status run(App& app, std::uint64_t rid, bool fetch, bool put) {
    Release release;
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard lock(state_->mutex);
      release = state_->release;
      bytes = state_->verified;
    }
    if (fetch) {
      Result<std::string> got = updates::download(release, settings_, progress_events(app, rid), network_);
      if (!got) return got.failure();
      // Held in a shared_ptr so that storing it in the state shares the body, which can be up to 1
      // GiB, rather than copying it.
      bytes = std::make_shared<const std::string>(std::move(got.value()));
      // A plain download ends here, leaving the bytes for a later install command.
      if (!put) {
        std::lock_guard lock(state_->mutex);
        state_->verified = bytes;
        return {};
      }
    }
    std::filesystem::path target;
    // target_ is given only through the test overload; otherwise the running executable is looked
    // up on each install.
    if (target_) {
      target = *target_;
    } else {
      Result<std::filesystem::path> exe = current_executable();
      if (!exe) return fail("Could not find the running program to replace: " + exe.error());
      target = *exe;
    }
    // bytes is never null here: either the download just set it, or handle refused an install
    // without verified bytes, and busy kept any check from clearing them.
    Status installed = updates::install(*bytes, target);
    if (installed) {
      // A failed plain install keeps the bytes, so it can be retried without downloading again.
      std::lock_guard lock(state_->mutex);
      state_->verified.reset();
    }
    return installed;
  }

  static DownloadEvents progress_events(App& app, std::uint64_t rid) {
    // The data text is spliced into the payload as ready-made JSON, and the result of emit is
    // ignored.
    auto send = [&app, rid](std::string_view event, std::string data) {
      std::string payload = "{\"rid\":" + std::to_string(rid) + ",\"event\":" + json::quote(event) +
                            ",\"data\":" + data + "}";
      (void)app.emit(kDownloadEvent, payload);
    };
    DownloadEvents events;
    events.started = [send](std::optional<std::uint64_t> length) {
      send("Started", "{\"contentLength\":" + (length ? std::to_string(*length) : std::string("null")) + "}");
    };
    events.progress = [send](std::uint64_t chunk) {
      send("Progress", "{\"chunkLength\":" + std::to_string(chunk) + "}");
    };
    events.finished = [send] { send("Finished", "null"); };
    return events;
  }

  const Settings settings_;
  const Network network_;
  const std::optional<std::filesystem::path> target_;
  // Made with the plug-in; handlers and worker tasks reach it only through this pointer, under its
  // mutex.
  std::shared_ptr<UpdaterState> state_ = std::make_shared<UpdaterState>();
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(const json::Value& settings) {
  return std::make_unique<UpdaterPlugin>(Settings::from_json(settings), Network{}, std::nullopt);
}

std::unique_ptr<Plugin> updater_plugin(const json::Value& settings, Network network,
                                       std::filesystem::path install_target) {
  return std::make_unique<UpdaterPlugin>(Settings::from_json(settings), std::move(network), std::move(install_target));
}

}  // namespace ostrel::shell
