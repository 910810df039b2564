/*
 * Checks the configuration compiled into the app: the single main window and its geometry, the
 * product identity with one project version feeding both config and package, the plugin settings,
 * when updates count as configured, the default window icon, and that a built context serves pages
 * and checks access. UpdatesConfigured builds each config by replacing the plugins object of the
 * embedded one, so the cases differ from the shipped config only in their updater entry.
 */
#include <gtest/gtest.h>

#include "app_context/app_context.h"
#include "app_context/build_info.h"

namespace ostrel::app_context {
namespace {

// The .invalid top-level domain never resolves, so no test can reach a real update host.
constexpr std::string_view kEndpoint = "https://updates.invalid/updates/latest.json";
// Any non-blank text works as the key here; updates_configured never checks its content.
const std::string kPublicKey(152, 'A');

TEST(AppContextConfig, OneMainWindowBuiltByTheSetupHook) {
  const EmbeddedConfig config = embedded_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const shell::WindowEntry* main = find_window(config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Ostrel");
  EXPECT_EQ(main->width, 1100);
  EXPECT_EQ(main->height, 720);
  EXPECT_EQ(main->min_width, 800);
  EXPECT_EQ(main->min_height, 550);
  EXPECT_TRUE(main->center);
  // create is false, so this entry does not by itself make the window.
  EXPECT_FALSE(main->create);
  // find_window matches labels exactly: different case, a trailing space and the empty label all
  // miss, as does a label the config does not hold.
  for (const char* label : {"users_guide", "Main", "", "main "}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(find_window(config, label), nullptr);
  }
}

TEST(AppContextConfig, IdentityAndOneVersionSource) {
  const AppContext context = build_app_context(embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "Ostrel");
  EXPECT_EQ(context.config.identifier, "com.ostrel.player");
  // The config text, the package text and the parsed major.minor.patch must all equal the one
  // OSTREL_PROJECT_VERSION.
  EXPECT_EQ(context.config.version, OSTREL_PROJECT_VERSION);
  EXPECT_EQ(context.package.version_text, OSTREL_PROJECT_VERSION);
  const SemanticVersion v = context.package.version;
  EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch),
            OSTREL_PROJECT_VERSION);
  EXPECT_EQ(context.package.name, "Ostrel");
  EXPECT_EQ(context.package.package_name, "tarnwick-app");
  EXPECT_EQ(context.package.authors, std::vector<std::string>{"Vantrow"});
}

TEST(AppContextConfig, PluginSettings) {
  const EmbeddedConfig config = embedded_config();
  // dialog and fs are present with null settings, which is not the same as process, which is
  // absent and gives nullptr.
  ASSERT_NE(plugin_settings(config, "dialog"), nullptr);
  EXPECT_TRUE(plugin_settings(config, "dialog")->is_null());
  ASSERT_NE(plugin_settings(config, "fs"), nullptr);
  EXPECT_TRUE(plugin_settings(config, "fs")->is_null());
  EXPECT_EQ(plugin_settings(config, "process"), nullptr);
  const json::Value* updater = plugin_settings(config, "updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(updater->find("requireSignedVersion"));
  EXPECT_TRUE(updater->find("requireSignedVersion")->as_bool());
  ASSERT_TRUE(updater->find("windows") && updater->find("windows")->find("installMode"));
  EXPECT_EQ(updater->find("windows")->find("installMode")->as_string(), "passive");
  ASSERT_TRUE(updater->find("endpoints") && updater->find("endpoints")->is_array());
  ASSERT_TRUE(updater->find("pubkey") && updater->find("pubkey")->is_string());
}

TEST(AppContextConfig, DefaultBuildHasNoUpdateEndpoint) {
  // A build given an update host has a filled endpoint list, so these checks hold only for the
  // default build and are skipped otherwise.
  if (std::string_view(build_info::kUpdateEndpoint) != "") GTEST_SKIP() << "built with an update host";
  const EmbeddedConfig config = embedded_config();
  // The updater entry is kept but its endpoint list is empty, and that alone makes
  // updates_configured false.
  EXPECT_TRUE(plugin_settings(config, "updater")->find("endpoints")->items().empty());
  EXPECT_FALSE(updates_configured(config));
}

TEST(AppContextConfig, UpdatesConfigured) {
  // with replaces the plugins object wholesale, so the config holds only the given updater entry.
  const auto with = [](json::Value updater) {
    EmbeddedConfig config = embedded_config();
    config.plugins = json::Value::object();
    config.plugins.add("updater", std::move(updater));
    return config;
  };
  // settings builds the updater object by hand, for shapes updater_settings does not produce.
  const auto settings = [](json::Value endpoints, json::Value pubkey) {
    json::Value v = json::Value::object();
    v.add("endpoints", std::move(endpoints));
    v.add("pubkey", std::move(pubkey));
    return v;
  };
  // list wraps values of any JSON kind in an array, so an endpoint list can mix texts with
  // numbers.
  const auto list = [](std::initializer_list<json::Value> items) { return json::Value(json::Value::Array(items)); };
  const struct {
    const char* name;
    EmbeddedConfig config;
    bool configured;
  } kCases[] = {
      {"shipped form", with(updater_settings(kEndpoint, kPublicKey)), true},
      {"no endpoint", with(updater_settings("", kPublicKey)), false},
      {"no key", with(updater_settings(kEndpoint, "")), false},
      {"blank key", with(settings(list({kEndpoint}), " \t\n")), false},
      {"key of no-break spaces", with(settings(list({kEndpoint}), "\u00A0\u3000")), false},
      {"key with blanks around", with(settings(list({kEndpoint}), "  key  ")), true},
      {"only blank endpoints", with(settings(list({" ", "\u2003"}), "key")), false},
      {"one good endpoint among blanks", with(settings(list({" ", 5, kEndpoint}), "key")), true},
      {"endpoint not a text", with(settings(list({5}), "key")), false},
      {"endpoints not an array", with(settings(json::Value(kEndpoint), "key")), false},
      {"key not a text", with(settings(list({kEndpoint}), 5)), false},
      {"no key member", with([&] {
         json::Value v = json::Value::object();
         v.add("endpoints", list({kEndpoint}));
         return v;
       }()),
       false},
      {"updater null", with(nullptr), false},
      {"no updater entry", [] {
         // The plugins object is emptied, so the updater entry is missing altogether, unlike
         // "updater null", where it exists with a null value.
         EmbeddedConfig c = embedded_config();
         c.plugins = json::Value::object();
         return c;
       }(),
       false},
  };
  // From the cases: a key counts only as a text with something besides whitespace, and Unicode
  // spaces such as U+00A0 and U+3000 count as whitespace; endpoints count only as an array with at
  // least one such text, and numbers in the array are skipped rather than refusing the whole list.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updates_configured(c.config), c.configured);
  }
}

TEST(AppContextConfig, DefaultWindowIcon) {
  const AppContext context = build_app_context(embedded_asset_table());
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_TRUE(context.default_window_icon->png.starts_with("\x89PNG"));
  // window_icon_from_png refuses data without the PNG signature, and a real icon cut to its first
  // 20 bytes, which end before the image header's height field.
  EXPECT_FALSE(window_icon_from_png("GIF89a............................"));
  EXPECT_FALSE(window_icon_from_png(context.default_window_icon->png.substr(0, 20)));
}

TEST(AppContextConfig, ContextServesPagesAndChecksAccess) {
  const AppContext context = build_app_context(embedded_asset_table());
  ASSERT_TRUE(context.assets && context.access);
  const auto page = context.assets->serve("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("<div id=\"root\">"), std::string::npos);
  const auto guide = context.assets->serve("/guide");
  ASSERT_TRUE(guide);
  EXPECT_NE(guide->bytes.find("<div id=\"guide-root\">"), std::string::npos);
  // The main window must be allowed the app plugin's version command.
  EXPECT_TRUE(context.access->check("plugin:app|version", "main", true).ok());
  // The data folder may be unknown, so the scope check runs only when it is set; a path inside it
  // must be in scope.
  if (context.folders.data) {
    EXPECT_TRUE(context.access->path_in_scope((*context.folders.data / "x").string(), true));
  }
}

}  // namespace
}  // namespace ostrel::app_context
