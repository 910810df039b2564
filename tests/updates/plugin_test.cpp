// The updater plug-in behind the command bridge: what a page sends and receives, on a backend
// without windows, against the local HTTPS server.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <fstream>
#include <iterator>
#include <regex>

#include "../shell/fakes.h"
#include "json/writer.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "shell/updater_plugin.h"
#include "updates/manifest.h"
#include "fixtures.h"
#include "support/files.h"
#include "tls_server.h"

// Live and peak bytes of large blocks (a download's copies), counted for the whole program.
namespace large_blocks {
// Only blocks whose usable size reaches 1 MiB are counted, so the many small allocations of the
// test framework, strings and JSON leave `live` and `peak` alone and only payload-sized buffers
// show.
constexpr std::size_t kLarge = std::size_t{1} << 20;
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
// `live += n` yields the new total atomically; the loop then raises `peak` to it only while it is
// higher, and a failed compare-exchange reloads `seen`, so a racing thread that set a higher peak
// is never overwritten.
void add(std::size_t n) {
  const std::size_t now = live += n;
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
}  // namespace large_blocks

// Counts by `malloc_usable_size` rather than by `n`, because the matching delete only has the
// pointer and must subtract exactly what was added here; a zero-byte request still gets a distinct
// block.
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (const std::size_t usable = malloc_usable_size(p); usable >= large_blocks::kLarge) large_blocks::add(usable);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // Subtracts the same usable size that `operator new` added, so `live` returns to its earlier
  // value once every large block is freed.
  if (const std::size_t usable = malloc_usable_size(p); usable >= large_blocks::kLarge) large_blocks::live -= usable;
  std::free(p);
}
// Sized deletes take the same path, so no large block leaves without being subtracted.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;
using updates::testing::Answer;
using updates::testing::base64;
using updates::testing::kFixtures;
using updates::testing::read_fixture;
using updates::testing::TlsServer;
using updates::Network;
using updates::platform_key;

using test_support::read_file;

class UpdaterPluginBridge : public ::testing::Test {
 protected:
  // Each process gets its own target folder, and its `ostrel` file starts as "old" so tests can
  // tell whether an install replaced it. The manifest offers v1.2.3 for this platform, pointing at
  // `/dl` with the committed signature.
  UpdaterPluginBridge()
      : server_((kFixtures / "server.pem").string(), (kFixtures / "server.key").string()),
        target_(fs::temp_directory_path() / ("ostrel-plugin-" + std::to_string(::getpid()))) {
    fs::create_directories(target_);
    std::ofstream(target_ / "ostrel") << "old";
    const std::string payload = read_fixture("payload.bin");
    server_.answer("/updates/latest.json",
                   Answer{200, R"({"version":"v1.2.3","notes":"Faster seeking.","platforms":{")" +
                                   std::string(platform_key()) + R"(":{"url":")" + server_.url("/dl") +
                                   R"(","signature":")" + base64(read_fixture("legacy.minisig")) + R"("}}})"});
    server_.answer("/dl", Answer{200, payload});
  }
  ~UpdaterPluginBridge() override { fs::remove_all(target_); }

  // On the first run `pubkey_` is empty and the committed key is trusted; after `serve_signed`
  // sets it, the rebuilt app trusts the key made there.
  void SetUp() override {
    json::Value settings = json::Value::object();
    json::Value endpoints = json::Value::array();
    endpoints.push_back(server_.url("/updates/latest.json"));
    settings.add("endpoints", std::move(endpoints));
    settings.add("pubkey", pubkey_.empty() ? base64(read_fixture("key-a.pub")) : pubkey_);
    settings.add("requireSignedVersion", false);  // the plain signature states no version
    Network network;
    network.ca_file = (kFixtures / "trusted-ca.pem").string();

    auto backend = std::make_unique<HeadlessBackend>();
    headless_ = backend.get();
    ShellContext context;
    context.assets = std::make_shared<testing::MemoryAssets>();
    // Only these five commands are allowed to the page; any other would be refused before reaching
    // the plug-in.
    context.access = std::make_shared<testing::ListAccess>(std::set<std::string>{
        "plugin:event|listen", "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"});
    // Reported back by `check` as `currentVersion`.
    context.version = "0.0.8";
    AppBuilder builder;
    builder.plugin(updater_plugin(settings, network, target_ / "ostrel"));
    Result<std::unique_ptr<App>> built = builder.build(std::move(context), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(built.value());
    WindowOptions main;
    main.entry.label = "main";
    ASSERT_TRUE(app_->create_window(main));
    std::smatch m;
    // The per-window call key is read from the first script injected into the first opened window;
    // every `call` must present it. An ASSERT failing here only returns from `SetUp`, so the test
    // body still runs and fails on an empty key.
    const std::string script = headless_->opened().at(0).scripts.at(0);
    ASSERT_TRUE(std::regex_search(script, m, std::regex("key: \"([0-9a-f]{64})\"")));
    key_ = m[1].str();
  }

  // Serves `payload` as the download, signed by a key made here that the settings then trust.
  void serve_signed(const std::string& payload) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
    ASSERT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
    auto bytes = [](const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); };
    unsigned char hash[crypto_generichash_BYTES_MAX], sig[crypto_sign_BYTES], global[crypto_sign_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       nullptr, 0);
    // The payload's BLAKE2b hash is signed, not the payload, and a second signature covers that
    // signature followed by the trusted comment; both are laid out in minisign's text form.
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    const std::string comment = "timestamp:0";
    const std::string signed_comment = bytes(sig, sizeof sig) + comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    const std::string minisig = "untrusted comment: test\n" + base64("ED" + bytes(id, 8) + bytes(sig, sizeof sig)) +
                                "\ntrusted comment: " + comment + "\n" + base64(bytes(global, sizeof global)) + "\n";
    // The settings carry the whole public-key file text in base64, not the bare key.
    pubkey_ = base64("untrusted comment: test\n" + base64("Ed" + bytes(id, 8) + bytes(pk, sizeof pk)) + "\n");
    server_.answer("/updates/latest.json",
                   Answer{200, R"({"version":"v1.2.3","platforms":{")" + std::string(platform_key()) + R"(":{"url":")" +
                                   server_.url("/dl") + R"(","signature":")" + base64(minisig) + R"("}}})"});
    server_.answer("/dl", Answer{200, payload});
    // Rebuilds `app_`, which drops the previous app, and re-reads `key_`; the server's answers
    // were already replaced above.
    SetUp();  // again, with the key
  }

  // A page's call, and the one envelope that answers it (waiting for the workers).
  std::string call(const std::string& cmd, const std::string& payload = "{}") {
    App::IncomingCall c;
    c.key = key_;
    c.command = cmd;
    c.payload = payload;
    c.local_page = true;
    // The replies live in a shared vector that the callback holds, so the callback never depends
    // on this stack frame. On a 10-second timeout the failure is recorded and an empty string
    // returned.
    auto replies = std::make_shared<std::vector<std::string>>();
    app_->handle_call("main", std::move(c), [replies](std::string e) { replies->push_back(std::move(e)); });
    EXPECT_TRUE(headless_->pump_until([&] { return !replies->empty(); }, std::chrono::seconds(10))) << cmd;
    return replies->empty() ? std::string() : replies->front();
  }

  // The download events the page was sent, in order.
  std::vector<std::string> events_sent() {
    std::vector<std::string> names;
    // Event payloads arrive as JSON inside a script string, so their quotes appear as `\"` and the
    // pattern matches the escaped form.
    const std::regex event(R"(\\"event\\":\\"(\w+)\\")");
    for (const auto& [label, script] : headless_->evaluated()) {
      std::smatch m;
      if (script.find("updater:download") != std::string::npos && std::regex_search(script, m, event)) {
        // Runs of Progress collapse to one, so the list does not depend on how many chunks
        // arrived: Started, Progress, Progress, Finished gives Started, Progress, Finished.
        if (names.empty() || names.back() != m[1].str() || m[1].str() != "Progress") names.push_back(m[1].str());
      }
    }
    return names;
  }

  TlsServer server_;
  fs::path target_;
  HeadlessBackend* headless_ = nullptr;
  std::unique_ptr<App> app_;
  std::string key_;
  std::string pubkey_;  // set by serve_signed
};

TEST_F(UpdaterPluginBridge, CheckThenDownloadAndInstallWithEvents) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"updater:download"})"), R"({"ok":true,"value":1})");
  EXPECT_EQ(call("plugin:updater|check", R"({"timeout":5000})"),
            R"({"ok":true,"value":{"rid":1,"version":"v1.2.3","currentVersion":"0.0.8","body":"Faster seeking.","date":null}})");
  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})"), R"({"ok":true,"value":null})");
  // The predicate never holds, so this only pumps for 50 ms, letting the events posted after the
  // reply reach the page.
  headless_->pump_until([] { return false; }, std::chrono::milliseconds(50));  // the events posted last
  EXPECT_EQ(read_file(target_ / "ostrel"), read_fixture("payload.bin"));
  EXPECT_EQ(events_sent(), (std::vector<std::string>{"Started", "Progress", "Finished"}));
}

TEST_F(UpdaterPluginBridge, DownloadThenInstallAndStaleHandles) {
  call("plugin:updater|check", "{}");
  // Installing before downloading is refused and leaves the handle usable.
  EXPECT_EQ(call("plugin:updater|install", R"({"rid":1})"),
            R"({"ok":false,"error":"This update has not been downloaded yet."})");
  EXPECT_EQ(call("plugin:updater|download", R"({"rid":1})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(read_file(target_ / "ostrel"), "old");  // downloading installs nothing
  // A new check hands out rid 2 and makes rid 1 stale, even though rid 1 was already downloaded.
  EXPECT_EQ(call("plugin:updater|check", "{}").find(R"("rid":2)") != std::string::npos, true);
  EXPECT_EQ(call("plugin:updater|install", R"({"rid":1})"),
            R"({"ok":false,"error":"This update is no longer available; check for updates again."})");
  EXPECT_EQ(call("plugin:updater|download", R"({"rid":2})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("plugin:updater|install", R"({"rid":2})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(read_file(target_ / "ostrel"), read_fixture("payload.bin"));
}

// Between download and install the verified update is held once: near the size limit a second
// copy would double what the program holds.
TEST_F(UpdaterPluginBridge, AVerifiedDownloadIsHeldOnce) {
  const std::string payload(std::size_t{24} << 20, 'u');
  serve_signed(payload);
  call("plugin:updater|check", "{}");
  // Taken after the check, so the test's payload string and the server's copy are already in the
  // baseline.
  const std::size_t before = large_blocks::live.load();  // the test's and the server's copies
  ASSERT_EQ(call("plugin:updater|download", R"({"rid":1})"), R"({"ok":true,"value":null})");
  const std::size_t after = large_blocks::live.load();
  EXPECT_GE(after - before, payload.size());
  // The growth must be at least one payload (the held update) and under one and a half, which
  // rules out a second full copy.
  EXPECT_LT(after - before, payload.size() * 3 / 2) << "the download left more than one copy";
  // Resetting `peak` to the current level makes the next check measure only what the install
  // itself adds on top.
  large_blocks::peak = after;
  ASSERT_EQ(call("plugin:updater|install", R"({"rid":1})"), R"({"ok":true,"value":null})");
  EXPECT_LT(large_blocks::peak.load() - after, payload.size() / 2) << "the install copied what the download holds";
  // Once installed, the held copy must be released, bringing live bytes back to the baseline or
  // below.
  EXPECT_LE(large_blocks::live.load(), before) << "the installed update is still held";
  EXPECT_EQ(read_file(target_ / "ostrel").size(), payload.size());
}

TEST_F(UpdaterPluginBridge, ArgumentFaults) {
  // Each fault is reported in the serde-style wording: a missing key, a string where an unsigned
  // integer is expected, and a negative integer for an unsigned field.
  EXPECT_EQ(call("plugin:updater|download_and_install", "{}"),
            R"({"ok":false,"error":"invalid args `rid` for command `plugin:updater|download_and_install`: command plugin:updater|download_and_install missing required key rid"})");
  EXPECT_EQ(call("plugin:updater|download", R"({"rid":"1"})"),
            R"({"ok":false,"error":"invalid args `rid` for command `plugin:updater|download`: invalid type: string \"1\", expected u64"})");
  EXPECT_EQ(call("plugin:updater|check", R"({"timeout":-5})"),
            R"({"ok":false,"error":"invalid args `timeout` for command `plugin:updater|check`: invalid type: integer `-5`, expected u64"})");
}

}  // namespace
}  // namespace ostrel::shell
