// The application builder: what the program registers before the App exists, and the App's
// construction on a backend.

#include "shell/app.h"

#include <sodium.h>

#include "shell/backend.h"

namespace ostrel::shell {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  parts_.handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
// Unlike setup and the menu hook, which a later call replaces, window hooks pile up and are kept
// in the order registered.
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  parts_.window_hooks.push_back(std::move(hook));
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHook hook) {
  parts_.menu_hook = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(ShellContext context) {
  Result<std::unique_ptr<Backend>> backend = make_platform_backend(context);
  if (!backend) return backend.failure();
  return build(std::move(context), std::move(backend.value()));
}

Result<std::unique_ptr<App>> AppBuilder::build(ShellContext context, std::unique_ptr<Backend> backend) {
  // Checked before the parts are moved, so this failure leaves everything registered on the
  // builder in place.
  if (!context.assets || !context.access) return fail("the application needs an asset server and an access control");
  // sodium_init answers 1 when already initialised, so only a negative value fails and a second
  // build still succeeds; it runs before the App, whose destructor wipes the key with
  // sodium_memzero.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend), std::move(parts_)));
  // Resets the moved-from parts, so a later build on this builder starts with nothing registered.
  parts_ = Parts{};
  // The backend is handed the App only once it is fully constructed.
  app->backend_->attach(*app);
  return app;
}

}  // namespace ostrel::shell
