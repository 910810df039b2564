// The updater against a local HTTPS server with a test authority, and fixtures signed with
// minisign (tools/fixtures/make_updater_fixtures.sh): what installs, and what never does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "fixtures.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/manifest.h"
#include "updates/updater_signature.h"
#include "updates/versions.h"
#include "support/files.h"
#include "tls_server.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::base64;
using testing::kFixtures;
using testing::read_fixture;
using testing::TlsServer;

// The path is matched character for character against the request target, because the test server
// looks answers up by the raw path it reads from the request line.
constexpr std::string_view kManifestPath = "/updates/latest.json";
constexpr std::string_view kPayloadPath = "/download/ostrel-1.2.3";
// A generous limit for the check step in tests that do not test timing; the stalled-manifest test
// passes its own 300 ms instead.
constexpr std::chrono::milliseconds kCheckTimeout{5000};

// Builds the manifest by plain concatenation with no escaping, so the version and URL must not
// contain quotes or backslashes. The notes hold a JSON "\n" escape, which the check test expects
// back as a real newline. The signature fixture's raw bytes are Base64-encoded under this build's
// platform_key(), so the check finds a download for the platform it runs on.
std::string manifest(std::string_view version, const std::string& url, const std::string& signature_fixture) {
  return R"({"version":")" + std::string(version) + R"(","notes":"Faster seeking.\nNew themes.",)" +
         R"("pub_date":"2026-12-01T12:00:00Z","platforms":{")" + std::string(platform_key()) + R"(":{"url":")" + url +
         R"(","signature":")" + base64(read_fixture(signature_fixture)) + R"("}}})";
}

// One endpoint on the given server. The key is the Base64 of the whole key file, and signed
// versions are required, so signatures without a version are refused unless a test turns this off.
Settings settings_for(const TlsServer& server, const std::string& key_fixture = "key-a.pub") {
  Settings s;
  s.endpoints = {server.url(std::string(kManifestPath))};
  s.pubkey = base64(read_fixture(key_fixture));
  s.require_signed_version = true;
  return s;
}

// Only the CA file is set; the other Network fields keep their defaults. The server certificates
// that should pass chain to this authority, and other-server.pem is expected not to.
Network test_network() {
  Network n;
  n.ca_file = (kFixtures / "trusted-ca.pem").string();
  return n;
}

// A temporary folder holding a stand-in for the running program.
class InstallTarget {
 public:
  InstallTarget() {
    // The process id plus a per-process counter gives each instance its own folder, so cases in
    // one run and runs side by side never share files.
    dir_ = fs::temp_directory_path() / ("ostrel-updater-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
    fs::create_directories(dir_);
    std::ofstream(path(), std::ios::binary) << kOld;
    // The mode is replaced outright rather than masked by the umask, so the installer's keeping of
    // 0755 is compared against a known starting mode.
    fs::permissions(path(), fs::perms(0755), fs::perm_options::replace);
  }
  // The destructor removes the folder even when expectations have failed earlier in the test.
  ~InstallTarget() { fs::remove_all(dir_); }
  fs::path path() const { return dir_ / "ostrel"; }
  std::string contents() const { return test_support::read_file(path()); }
  // Tests compare this list to exactly {"ostrel"}, so any temporary or backup file the installer
  // leaves beside the program fails them.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  static constexpr std::string_view kOld = "#!/bin/sh\necho old\n";

 private:
  fs::path dir_;
  static inline int count_ = 0;
};

// The callbacks from sink() capture `this`, so an Events object must outlive the download that
// uses them; stepping_network also reads `started` through a reference.
struct Events {
  std::optional<std::uint64_t> content_length;
  int started = 0;
  std::uint64_t received = 0;
  int finished = 0;
  DownloadEvents sink() {
    DownloadEvents e;
    // Keeps the last announced length, which is nullopt when the answer declared none.
    e.started = [this](std::optional<std::uint64_t> length) {
      ++started;
      content_length = length;
    };
    // Adds each reported chunk, so after a whole body `received` equals the payload size.
    e.progress = [this](std::uint64_t chunk) { received += chunk; };
    e.finished = [this] { ++finished; };
    return e;
  }
};

// The test network with a two-minute deadline, on a clock that stands still until the body of
// the download begins and then moves on by `step` each time the updater reads it: the limits
// are met after a known number of progress reports, however fast or slow the machine.
Network stepping_network(const Events& events, std::chrono::milliseconds step) {
  Network n = test_network();
  n.deadline = std::chrono::minutes(2);
  n.progress_window = std::chrono::seconds(30);
  // The counter is held in a shared_ptr so that every copy of the clock, made whenever the Network
  // is copied, advances one shared count.
  auto reads = std::make_shared<std::int64_t>(0);
  // Until the started callback has run, every call returns the epoch. After that, each call adds
  // one step: with a step of 1 s, successive calls return 1 s, 2 s, 3 s, and so on. With a 30 s
  // step, the first call after the start is already a whole progress window later.
  n.clock = [&events, reads, step] {
    if (events.started > 0) ++*reads;
    return std::chrono::steady_clock::time_point() + step * *reads;
  };
  return n;
}

// Check, download and install as the plug-in does; the first failure's text, or "".
std::string update(const Settings& settings, InstallTarget& target, Events* events = nullptr,
                   const Network& network = test_network()) {
  // "0.0.8" is the running version: a published "1.2.3" is newer and yields a release, while a
  // published "0.0.8" yields none.
  Result<std::optional<Release>> found = check(settings, "0.0.8", kCheckTimeout, network);
  if (!found) return found.error();
  // A check that finds no release is turned into text, so a test expecting "" fails visibly
  // instead of passing with nothing installed.
  if (!*found) return "no update";
  Events own;
  // The caller's Events are used when given, so the test can inspect them and the stepping clock
  // can see `started`; otherwise a local Events object absorbs the callbacks.
  Result<std::string> bytes = download(**found, settings, (events ? *events : own).sink(), network);
  if (!bytes) return bytes.error();
  // Install is reached only after both the check and the download have succeeded, so every earlier
  // failure leaves the old contents in place.
  Status installed = install(*bytes, target.path());
  return installed ? "" : installed.error();
}

class UpdaterServer : public ::testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so each test gets its own server, port and answer
  // table.
  UpdaterServer()
      : server_((kFixtures / "server.pem").string(), (kFixtures / "server.key").string()),
        payload_(read_fixture("payload.bin")) {}
  // Both answers are overwritten on each call, so a loop can publish again for every case. The
  // served payload may differ from the one the signature fixture was made for.
  void publish(std::string_view version, const std::string& signature_fixture, std::string served_payload) {
    server_.answer(std::string(kManifestPath),
                   Answer{200, manifest(version, server_.url(std::string(kPayloadPath)), signature_fixture)});
    server_.answer(std::string(kPayloadPath), Answer{200, std::move(served_payload)});
  }
  TlsServer server_;
  const std::string payload_;
};

TEST_F(UpdaterServer, SignedReleaseReplacesTheProgramBothSignatureForms) {
  // Each signature form gets a new target and a fresh publication. Only the signature file
  // differs, and the served payload is the same.
  for (const char* signature : {"prehashed.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(signature);
    publish("1.2.3", signature, payload_);
    InstallTarget target;
    Events events;
    EXPECT_EQ(update(settings_for(server_), target, &events), "");
    EXPECT_EQ(target.contents(), payload_);
    EXPECT_EQ(fs::status(target.path()).permissions(), fs::perms(0755));
    EXPECT_EQ(target.files(), std::vector<std::string>{"ostrel"});  // nothing left beside it
    EXPECT_EQ(events.started, 1);
    // The server sends the body's own size as Content-Length, so the announced length, the
    // received total and the payload size must all agree.
    EXPECT_EQ(events.content_length, payload_.size());
    EXPECT_EQ(events.received, payload_.size());
    EXPECT_EQ(events.finished, 1);
  }
}

TEST_F(UpdaterServer, CheckReportsTheAnnouncedRelease) {
  publish("1.2.3", "prehashed.minisig", payload_);
  // Runs the check alone, with no download, to see the fields read from the manifest.
  Result<std::optional<Release>> found = check(settings_for(server_), "0.0.8", kCheckTimeout, test_network());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.2.3");
  EXPECT_EQ((*found)->notes, "Faster seeking.\nNew themes.");
  EXPECT_EQ((*found)->date, "2026-12-01T12:00:00Z");
  EXPECT_EQ((*found)->url, server_.url(std::string(kPayloadPath)));
}

TEST_F(UpdaterServer, NoUpdateWhenTheManifestIsNotNewerOrTheServiceAnswersNoContent) {
  // An equal version is not newer, so the check succeeds with an empty optional rather than an
  // error.
  publish("0.0.8", "prehashed.minisig", payload_);
  Result<std::optional<Release>> same = check(settings_for(server_), "0.0.8", kCheckTimeout, test_network());
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->has_value());
  // A 204 answer with an empty body also means no release, not a failure.
  server_.answer(std::string(kManifestPath), Answer{204, ""});
  Result<std::optional<Release>> none = check(settings_for(server_), "0.0.8", kCheckTimeout, test_network());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST_F(UpdaterServer, WithoutRequireSignedVersionAnUnversionedSignatureIsEnough) {
  // This signature carries no version; it passes here only because the setting is turned off,
  // while the "missing signed version" case below refuses it.
  publish("1.2.3", "no-version.minisig", payload_);
  Settings settings = settings_for(server_);
  settings.require_signed_version = false;
  InstallTarget target;
  EXPECT_EQ(update(settings, target), "");
  EXPECT_EQ(target.contents(), payload_);
}

// Each case must fail with its text and leave the program as it was.
TEST_F(UpdaterServer, RefusedUpdatesInstallNothing) {
  std::string tampered = payload_;
  // Flipping the lowest bit of one byte keeps the length the same, so only signature verification
  // can notice the change.
  tampered[tampered.size() - 3] ^= 1;
  const std::string insecure_endpoint = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    const char* name;
    const char* signature;
    std::string served;
    std::string key = "key-a.pub";
    // Because an empty text means "not set", the empty-key case below uses a single space to reach
    // the decoder.
    std::string pubkey_override;  // used instead of the key file when set
    std::string endpoint_override;
    std::string download_override;
    std::string expected;  // the whole text, or a part of it when `partial`
    bool partial = false;
  };
  const std::vector<Case> cases = {
      {"tampered payload", "prehashed.minisig", tampered, "key-a.pub", "", "", "",
       "The update's signature does not match the downloaded file."},
      {"tampered payload, plain signature", "legacy.minisig", tampered, "key-a.pub", "", "", "",
       "The update's signature does not match the downloaded file."},
      {"wrong key id", "other-key.minisig", payload_, "key-a.pub", "", "", "", "not with the configured key", true},
      {"key of another signer", "prehashed.minisig", payload_, "key-b.pub", "", "", "", "not with the configured key",
       true},
      // The form shown for the setting: Base64 text, but not of a minisign key file.
      {"undecodable key", "prehashed.minisig", payload_, "",
       "Tq8xPz3Lm0Rk7Vw2Ny9Jh4Gf6Sd1Ae5Bc8Ui3Op7Kl2Mn0Zx4Cv9Bn6Aq1Ws5Ed8Rf3Tg7Yh2Uj0Ik4Ol9Pz6Mx1Nc5Bv8Lk3Jh7Gf2Ds0Aq4Wz9"
       "Xe6Rc1Tv5Yb8Un3Im7Ko2Lp0Qa4Sz9Dx6Fc1Gv5H",
       "", "", "The configured update public key could not be decoded", true},
      {"empty key", "prehashed.minisig", payload_, "", " ", "", "", "The configured update public key could not be decoded",
       true},
      {"missing signed version", "no-version.minisig", payload_, "key-a.pub", "", "", "",
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"mismatched signed version", "other-version.minisig", payload_, "key-a.pub", "", "", "",
       "The update was signed for version 1.2.4 but the update endpoint announced version 1.2.3. The endpoint response "
       "may have been tampered with to force installing a different release."},
      {"http endpoint", "prehashed.minisig", payload_, "key-a.pub", "",
       "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(kManifestPath), "", insecure_endpoint},
      {"endpoint without a scheme", "prehashed.minisig", payload_, "key-a.pub", "",
       "127.0.0.1:" + std::to_string(server_.port()) + std::string(kManifestPath), "", insecure_endpoint},
      {"http download address", "prehashed.minisig", payload_, "key-a.pub", "", "",
       "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(kPayloadPath),
       "The update's download address must use a secure protocol like `https`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.2.3", c.signature, c.served);
    // This replaces only the manifest, so it announces a different download address while the
    // payload answer from publish stays.
    if (!c.download_override.empty()) {
      server_.answer(std::string(kManifestPath), Answer{200, manifest("1.2.3", c.download_override, c.signature)});
    }
    // An empty `key` falls back to key-a.pub; the override then replaces the Base64 text read from
    // that file.
    Settings settings = settings_for(server_, c.key.empty() ? "key-a.pub" : c.key);
    if (!c.pubkey_override.empty()) settings.pubkey = c.pubkey_override;
    if (!c.endpoint_override.empty()) settings.endpoints = {c.endpoint_override};
    InstallTarget target;
    // Requests are counted before the case, so the later comparison sees only this case's traffic
    // on the shared server.
    const int requests_before = server_.requests();
    std::string error = update(settings, target);
    if (c.partial) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.expected);
    }
    EXPECT_EQ(target.contents(), InstallTarget::kOld);
    EXPECT_EQ(target.files(), std::vector<std::string>{"ostrel"});
    // Bad endpoints and bad keys must be refused before any request reaches the server. Requests
    // are counted only once a path is read, so none may arrive at all.
    if (!c.endpoint_override.empty() || !c.pubkey_override.empty()) {
      EXPECT_EQ(server_.requests(), requests_before) << "refused before going to the network";
    }
  }
}

TEST_F(UpdaterServer, RedirectionsStayOnHttps) {
  // An empty payload is published first; the payload path is then overwritten with a redirection,
  // so the signature is never reached in this half.
  publish("1.2.3", "prehashed.minisig", "");
  Answer to_http{302, ""};
  // The target is the same host and port but plain http, which the download must not follow.
  to_http.location = "http://127.0.0.1:" + std::to_string(server_.port()) + "/plain";
  server_.answer(std::string(kPayloadPath), to_http);
  InstallTarget target;
  std::string error = update(settings_for(server_), target);
  EXPECT_NE(error.find("Could not download the update"), std::string::npos) << error;
  EXPECT_NE(error.find("Protocol \"http\" not supported or disabled"), std::string::npos) << error;
  EXPECT_EQ(target.contents(), InstallTarget::kOld);

  // A redirection to another HTTPS address is followed.
  Answer to_https{302, ""};
  // The target still holds the old program, because the first update failed before install; this
  // time the redirection stays on https and is followed to the mirror answer.
  to_https.location = server_.url("/mirror");
  server_.answer(std::string(kPayloadPath), to_https);
  server_.answer("/mirror", Answer{200, payload_});
  EXPECT_EQ(update(settings_for(server_), target), "");
  EXPECT_EQ(target.contents(), payload_);
}

TEST(UpdaterNetwork, ACertificateFromAnotherAuthorityIsRefused) {
  // This certificate is not from the test authority, so the handshake fails before any path is
  // read, and the request count stays at zero.
  TlsServer server((kFixtures / "other-server.pem").string(), (kFixtures / "other-server.key").string());
  server.answer(std::string(kManifestPath),
                Answer{200, manifest("1.2.3", server.url(std::string(kPayloadPath)), "prehashed.minisig")});
  InstallTarget target;
  std::string error = update(settings_for(server), target);
  EXPECT_NE(error.find("Could not fetch the update manifest"), std::string::npos) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(target.contents(), InstallTarget::kOld);
}

TEST(UpdaterNetwork, AStalledManifestEndsAtTheCheckTimeout) {
  TlsServer server((kFixtures / "server.pem").string(), (kFixtures / "server.key").string());
  Answer stalled;
  // The server reads the request and then sends nothing until it is destroyed, so only the 300 ms
  // check limit can end the wait.
  stalled.stall = true;
  server.answer(std::string(kManifestPath), stalled);
  const auto started = std::chrono::steady_clock::now();
  Result<std::optional<Release>> found =
      check(settings_for(server), "0.0.8", std::chrono::milliseconds(300), test_network());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("Could not fetch the update manifest"), std::string::npos) << found.error();
  EXPECT_NE(found.error().find("timed out"), std::string::npos) << found.error();
  EXPECT_LT(took, std::chrono::seconds(10));  // a generous bound: only "not forever" is checked
}

// A download that stalls, creeps or never ends is refused with a text that says which limit it
// met, and installs nothing.
TEST(UpdaterNetwork, SlowDownloadsMeetTheProgressFloorOrTheDeadline) {
  // These are the reasons expected after "Could not download the update from <url>: ".
  const std::string slow = "the download stayed below 1 KiB/s over 30 seconds";
  const std::string late = "the download took longer than 2 minutes";
  struct Case {
    const char* name;
    Answer answer;
    std::chrono::milliseconds step;  // of the clock per progress report
    std::string expected;
  };
  Answer stalled{200, read_fixture("payload.bin")};
  // The head and the first half of the body are sent, then nothing more.
  stalled.stall_after_head = true;
  Answer creeping{200, ""};
  // A declared length of 64 MiB (67108864 bytes) is far under the 1 GiB size limit, so only the
  // time limits can end this download; the body is empty, so the trickle begins right after the
  // head.
  creeping.declared_length = std::uint64_t{64} << 20;
  creeping.trickle = 1;  // a byte at a time, as fast as it goes: far below 1 KiB per second
  // The copy keeps the 64 MiB declared length and the empty body; only the record size changes.
  Answer endless = creeping;
  endless.trickle = 4096;  // at least 4 KiB per second: fast enough, but it never ends
  const Case kCases[] = {
      // While nothing comes the reports are a second apart: a whole window a step keeps it short.
      {"stalled after the head", stalled, std::chrono::seconds(30), slow},
      {"one byte at a time", creeping, std::chrono::seconds(1), slow},
      {"fast enough but endless", endless, std::chrono::seconds(1), late},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case: destroying it at the end of the iteration sets its stop flag,
    // which ends a stalled or trickling answer still in progress.
    TlsServer server((kFixtures / "server.pem").string(), (kFixtures / "server.key").string());
    server.answer(std::string(kManifestPath),
                  Answer{200, manifest("1.2.3", server.url(std::string(kPayloadPath)), "prehashed.minisig")});
    server.answer(std::string(kPayloadPath), c.answer);
    InstallTarget target;
    Events events;
    // The network's clock refers to `events`, and both live until the end of the iteration.
    const Network network = stepping_network(events, c.step);
    const std::string error = update(settings_for(server), target, &events, network);
    EXPECT_EQ(error, "Could not download the update from " + server.url(std::string(kPayloadPath)) + ": " + c.expected);
    // The finished callback must never run for a download refused midway.
    EXPECT_EQ(events.finished, 0);
    EXPECT_EQ(target.contents(), InstallTarget::kOld);
  }
}

TEST(UpdaterNetwork, ADeclaredLengthOverTheLimitIsRefusedBeforeTheBody) {
  // 2^30 = 1073741824, the number that appears in the expected text.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t declared;
    std::string expected;
    bool refused_at_head;
  };
  // The clock starts with the body, which creeps: a length refused at the head answers before
  // the progress floor can.
  const Case kCases[] = {
      {kLimit + 1, "the answer is larger than 1073741824 bytes", true},
      {kLimit, "the download stayed below 1 KiB/s over 30 seconds", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.declared);
    TlsServer server((kFixtures / "server.pem").string(), (kFixtures / "server.key").string());
    server.answer(std::string(kManifestPath),
                  Answer{200, manifest("1.2.3", server.url(std::string(kPayloadPath)), "prehashed.minisig")});
    Answer huge{200, ""};
    huge.declared_length = c.declared;
    // The body creeps at one byte per record, so the clock starts only if the head is accepted.
    huge.trickle = 1;
    server.answer(std::string(kPayloadPath), huge);
    InstallTarget target;
    Events events;
    const Network network = stepping_network(events, std::chrono::seconds(1));
    const std::string error = update(settings_for(server), target, &events, network);
    EXPECT_EQ(error, "Could not download the update from " + server.url(std::string(kPayloadPath)) + ": " + c.expected);
    // Above the limit the head alone is refused, before any body is taken in, so no started
    // callback runs. At exactly the limit the length passes, and the creeping body meets the
    // progress floor instead, which shows the limit is inclusive.
    if (c.refused_at_head) {
      EXPECT_EQ(events.started, 0) << "nothing of the body was taken in";
    }
    EXPECT_EQ(target.contents(), InstallTarget::kOld);
  }
}

// Every flush of a folder while a test watches, with what the watched file held at that moment.
struct FolderFlush {
  // The device and inode together identify the folder whose descriptor was flushed.
  dev_t device;
  ino_t inode;
  std::string watched_contents;
};
// The mutex guards both fields; a null `watched` means nothing is being recorded.
struct FlushWatch {
  std::mutex mutex;
  const fs::path* watched = nullptr;
  std::vector<FolderFlush> flushes;
};
// It lives at namespace scope so that the fsync wrapper, defined outside these namespaces in the
// same file, can reach it.
FlushWatch flush_watch;

}  // namespace
}  // namespace ostrel::updates

// The test program is linked with the system's fsync wrapped (see CMakeLists.txt).
extern "C" int __real_fsync(int fd);
// Every fsync in the test program passes through here. While a file is watched, each flush of a
// folder is recorded with what the file held at that moment, and then the real fsync runs either
// way.
extern "C" int __wrap_fsync(int fd) {
  using ostrel::updates::flush_watch;
  std::lock_guard lock(flush_watch.mutex);
  struct stat st {};
  // Descriptors that fstat cannot describe, and descriptors that are not folders, pass straight
  // through unrecorded.
  if (flush_watch.watched != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing inside fsync; the flush is then
    // recorded with empty contents.
    const bool there = std::filesystem::exists(*flush_watch.watched, ec);
    flush_watch.flushes.push_back(
        {st.st_dev, st.st_ino, there ? ostrel::test_support::read_file(*flush_watch.watched) : std::string()});
  }
  return __real_fsync(fd);
}

namespace ostrel::updates {
namespace {

// A flush of the program's folder that saw the new contents must have come after the rename put
// the new file in place.
TEST(UpdaterInstall, TheFolderIsFlushedAfterTheNewProgramIsRenamedIn) {
  InstallTarget target;
  const fs::path program = target.path();
  {
    std::lock_guard lock(flush_watch.mutex);
    // This points at a local path, so it is reset to null before `program` goes out of scope.
    flush_watch.watched = &program;
    flush_watch.flushes.clear();
  }
  const Status installed = install("#!/bin/sh\necho new\n", program);
  std::vector<FolderFlush> flushes;
  {
    std::lock_guard lock(flush_watch.mutex);
    flush_watch.watched = nullptr;
    // The records are copied under the lock and the watch is cleared before asserting, so a failed
    // assertion cannot leave the wrapper recording.
    flushes = flush_watch.flushes;
  }
  ASSERT_TRUE(installed) << installed.error();
  struct stat folder {};
  // The parent folder's device and inode are what the recorded flushes are matched against.
  ASSERT_EQ(::stat(program.parent_path().c_str(), &folder), 0);
  const bool flushed_after_rename = std::any_of(flushes.begin(), flushes.end(), [&](const FolderFlush& f) {
    return f.device == folder.st_dev && f.inode == folder.st_ino && f.watched_contents == "#!/bin/sh\necho new\n";
  });
  EXPECT_TRUE(flushed_after_rename) << flushes.size() << " folder flushes, none after the rename";
}

TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // The expected order is -1, 0 or 1, or nullopt when either text is not a full semantic version.
  // Numeric parts compare as numbers (1.10.0 > 1.9.9), a pre-release sorts before its release,
  // numeric identifiers sort before alphanumeric ones, build metadata is ignored, and a leading
  // "v" is accepted.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},          {"v1.2.3", "1.2.3", 0},        {"1.2.4", "1.2.3", 1},
      {"1.10.0", "1.9.9", 1},         {"0.0.8", "0.0.10", -1},       {"2.0.0", "10.0.0", -1},
      {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},     {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.2.3+build.5", "1.2.3", 0},  {"1.2", "1.2.0", std::nullopt}, {"1.2.x", "1.2.0", std::nullopt},
      {"", "0.0.1", std::nullopt},     {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    std::optional<int> got = compare_versions(c.a, c.b);
    // Presence is asserted first, so the expected value is never dereferenced when it is nullopt.
    ASSERT_EQ(got.has_value(), c.order.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.order);
    }
  }
}

TEST(UpdaterManifest, FaultsAreNamed) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const std::string platform(platform_key());
  const std::vector<Case> cases = {
      {"not JSON", "{", "The update manifest is not valid JSON"},
      {"no version", R"({"platforms":{}})", "The update manifest has no `version` text."},
      {"bad version", R"({"version":"soon"})", "is not a semantic version"},
      {"no entry for this platform", R"({"version":"9.0.0","platforms":{"other-os":{}}})", "offers no download for " + platform},
      {"no signature", R"({"version":"9.0.0","platforms":{")" + platform + R"(":{"url":"https://h/x"}}})",
       "needs a `url` and a `signature`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every manifest here fails while it is being read, so the current version given never comes
    // into play.
    Result<std::optional<Release>> r = read_manifest(c.json, "0.0.8");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
  }
}

TEST(UpdaterSignature, TrustedCommentVersionField) {
  // The value follows a "version:" field in text separated by tabs or spaces. A field that only
  // ends in "version" does not count, and a missing field gives "".
  EXPECT_EQ(signed_version("timestamp:1765000000\tfile:ostrel\tversion:1.2.3"), "1.2.3");
  EXPECT_EQ(signed_version("version:v2.0.0 file:x"), "v2.0.0");
  EXPECT_EQ(signed_version("timestamp:1765000000\tfile:ostrel"), "");
  EXPECT_EQ(signed_version("subversion:1.0.0"), "");
}

TEST(UpdaterSignature, KeyIdAsMinisignShowsIt) {
  Result<PublicKey> key = decode_public_key(base64(read_fixture("key-a.pub")));
  ASSERT_TRUE(key) << key.error();
  std::string pub = read_fixture("key-a.pub");
  // The key id as printed by key_id_text must appear in the key file's own text.
  EXPECT_NE(pub.find(key_id_text(key->key_id)), std::string::npos) << pub;
}

TEST(UpdaterSettings, ReadFromThePlugInSettings) {
  Result<json::Value> parsed = json::parse_text(
      R"({"endpoints":["  ","https://u.example/updates/latest.json",5],"pubkey":"abc","requireSignedVersion":false})");
  ASSERT_TRUE(parsed);
  Settings s = Settings::from_json(*parsed);
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://u.example/updates/latest.json"});  // blank ones are none
  EXPECT_EQ(s.pubkey, "abc");
  EXPECT_FALSE(s.require_signed_version);
  // With no settings at all, there are no endpoints and signed versions are required by default.
  Settings none = Settings::from_json(json::Value());
  EXPECT_TRUE(none.endpoints.empty());
  EXPECT_TRUE(none.require_signed_version);
  // With no endpoint configured, check fails on its own text, using its default network.
  EXPECT_EQ(check(none, "0.0.8", std::chrono::milliseconds(100)).error(), "No update endpoint is configured.");
}

}  // namespace
}  // namespace ostrel::updates
