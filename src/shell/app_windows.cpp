// The App's windows by label and what happens to them: events sent to their pages, close
// requests (the page's own, and the question when it does not take one up), and a page's
// process ending or its page starting anew.

#include "shell/app.h"
#include "shell/close_question.h"

#include <iostream>

#include "shell/backend.h"
#include "shell/bridge_protocol.h"

namespace ostrel::shell {

namespace {

template <class Listeners>
bool listens(const Listeners& listeners, std::string_view event) {
  for (const auto& [id, name] : listeners) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace

Status App::create_window(WindowOptions options) {
  return on_main([this, options = std::move(options)]() mutable { return create_window_on_main(std::move(options)); });
}

Status App::create_window_on_main(WindowOptions options) {
  const std::string& label = options.entry.label;
  if (windows_.count(label) != 0) return fail("a window with label `" + label + "` already exists");
  Status opened = backend_->open_window(options, bridge_script(), options.init_scripts);
  if (!opened) return opened;
  windows_.emplace(label, WindowState{});
  return {};
}

bool App::has_window(std::string_view label) {
  bool found = false;
  Status s = on_main([&] {
    found = windows_.count(label) != 0;
    return Status{};
  });
  return s && found;
}

Status App::show_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->show(label); });
}

Status App::focus_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->focus(label); });
}

Status App::close_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return backend_->close(label); });
}

Status App::emit(std::string_view event, std::string_view payload_json) {
  if (!detail::valid_event_name(event)) return fail(detail::event_name_error(event));
  run_on_main([this, event = std::string(event), payload = std::string(payload_json)] { emit_on_main(event, payload); });
  return {};
}

void App::emit_on_main(const std::string& event, const std::string& payload_json) {
  const std::string script = detail::dispatch_script(event, payload_json);
  for (const auto& [label, window] : windows_) {
    // One dispatch per page; the page fans out to its own handlers.
    if (listens(window.listeners, event)) backend_->evaluate(label, script);
  }
}

bool App::handle_close_request(const std::string& window_label) {
  auto it = windows_.find(window_label);
  if (it != windows_.end() && !it->second.close_anyway && listens(it->second.listeners, kCloseRequestedEvent)) {
    WindowState& window = it->second;
    // A request the page has not run yet is not told twice; its wait is already under way.
    if (window.close_told != 0) return true;
    const std::uint64_t told = window.close_told = next_close_id_++;
    backend_->post_after(kCloseAnswerTime,
                         while_alive([this, window_label, told] { close_unanswered(window_label, told); }));
    backend_->evaluate(window_label, detail::dispatch_script(kCloseRequestedEvent, "null"),
                       while_alive([this, window_label, told] { close_heard(window_label, told); }));
    return true;
  }
  handle_window_event(window_label, WindowEvent::CloseRequested);
  return false;
}

void App::close_heard(const std::string& window_label, std::uint64_t told) {
  auto it = windows_.find(window_label);
  if (it != windows_.end() && it->second.close_told == told) it->second.close_told = 0;
}

void App::close_unanswered(const std::string& window_label, std::uint64_t told) {
  auto it = windows_.find(window_label);
  if (it == windows_.end() || it->second.close_told != told || it->second.asking_to_close) return;
  it->second.asking_to_close = true;
  const std::vector<std::string> answers{std::string(kWaitAnswer), std::string(kCloseAnswer)};
  backend_->ask(window_label, std::string(kNotRespondingQuestion), answers,
                [this, alive = std::weak_ptr<Backend*>(poster_), window_label, told](std::size_t answer) {
                  if (alive.expired()) return;
                  auto window = windows_.find(window_label);
                  if (window == windows_.end()) return;
                  window->second.asking_to_close = false;
                  if (answer == 1) {
                    window->second.close_anyway = true;
                    (void)backend_->close(window_label);
                    return;
                  }
                  // Waiting: asked again when the page has still not taken the request up.
                  if (window->second.close_told == told) {
                    backend_->post_after(kCloseAnswerTime, while_alive([this, window_label, told] {
                                           close_unanswered(window_label, told);
                                         }));
                  }
                });
}

// What the window knew of its page goes with the page: its listeners, and a close request told
// to it (the next close goes to the page loaded anew, or closes the window when none listens).
void App::forget_page(WindowState& window) {
  window.listeners.clear();
  window.close_told = 0;
}

void App::handle_window_event(const std::string& window_label, WindowEvent event) {
  for (const WindowEventHook& hook : parts_.window_hooks) hook(*this, window_label, event);
  if (event != WindowEvent::Destroyed) return;
  windows_.erase(window_label);
  if (windows_.empty() && loop_running_) end_loop(0);
}

void App::handle_content_ended(const std::string& window_label, std::string_view cause) {
  auto it = windows_.find(window_label);
  if (it == windows_.end() || exit_requested_) return;
  // Until the page is loaded anew nothing listens: a close request closes the window.
  forget_page(it->second);
  handle_window_event(window_label, WindowEvent::ContentEnded);
  // A hook may have ended the loop or closed the window.
  it = windows_.find(window_label);
  if (it == windows_.end() || exit_requested_) return;
  if (it->second.reload_policy.page_ended(PageReloadPolicy::Clock::now()) == PageEndAction::LoadAgain) {
    std::cerr << "the page of window `" << window_label << "` ended (" << cause << "); loading it again\n";
    backend_->reload(window_label);
    return;
  }
  std::cerr << "the page of window `" << window_label << "` ended again soon after it was loaded anew (" << cause
            << "); the program ends\n";
  backend_->show_message(window_label, context_.page_lost_message, [this] { end_loop(kPageLostExitCode); });
}

void App::handle_page_started(const std::string& window_label) {
  auto it = windows_.find(window_label);
  if (it != windows_.end()) forget_page(it->second);
}

}  // namespace ostrel::shell
