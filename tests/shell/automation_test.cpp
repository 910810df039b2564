// WebKitWebDriver drives a program built on the layer (OSTREL_AUTOMATION builds, under
// xvfb-run): it opens the program's page and calls commands through the page, the dialog's
// answer coming from the test seam.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "json/value.h"
#include "json/writer.h"
#include "loopback.h"

extern char** environ;

namespace ostrel::shell {
namespace {

struct Reply {
  long status = 0;
  std::string body;
};

// Sends one request with a 30 second timeout and a JSON content type, and returns the status and
// the whole body. The body is attached only for POST. When the transfer itself fails, for example
// because nothing listens on the port yet, the status stays 0.
Reply request(const std::string& method, const std::string& url, const std::string& body = "") {
  Reply r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The lambda captures nothing, so the unary plus turns it into a plain function pointer, which
  // curl's C interface needs. It appends each chunk to the string given through WRITEDATA and
  // reports the full size, since any smaller count makes curl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

// The "value" member of a WebDriver answer, as compact JSON.
std::string value_of(const Reply& r) {
  Result<json::Value> v = json::parse_payload(r.body);
  // Instead of failing, an answer that is not JSON or has no "value" member comes back as text
  // holding the raw body. A failed expectation then prints what the driver actually said.
  if (!v || v->find("value") == nullptr) return "unreadable: " + r.body;
  return json::write_compact(*v->find("value"));
}

class ShellAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is set before the spawn so that the driver, and the program it launches, inherit it
    // through environ. The first dialog call gets the one path and the second gets null, which is
    // the order the last two expectations of the test rely on.
    setenv("OSTREL_TEST_DIALOG_ANSWERS", R"([["/books/BOOK.MP3"], null])", 1);
    // The temporary listener only finds a free port. Once it is destroyed the port is released, so
    // the driver can bind it.
    port_ = testing::LoopbackListener().port();  // free again once the listener is gone
    std::string port = "--port=" + std::to_string(port_);
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), port.data(), nullptr};
    ASSERT_EQ(posix_spawnp(&driver_, "WebKitWebDriver", nullptr, nullptr, argv, environ), 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // Polls up to 100 times, 100 ms apart, which is about ten seconds. Status 0 (connection
    // refused) keeps the loop going just like any other non-200 answer. Readiness is never
    // asserted here; the session-creation assertion reports a driver that never came up.
    for (int i = 0; i < 100 && request("GET", base_ + "/status").status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void TearDown() override {
    // The session is deleted before the driver is stopped, so the driver still gets to close the
    // program it launched.
    if (!session_.empty()) request("DELETE", base_ + "/session/" + session_);
    // driver_ stays at -1 unless the spawn succeeded. kill(-1, ...) would signal every process the
    // caller may signal.
    if (driver_ > 0) {
      ::kill(driver_, SIGTERM);
      ::waitpid(driver_, nullptr, 0);
    }
  }

  // For execute/async, WebDriver appends a completion callback as the script's last argument. The
  // reply's "value" is whatever the script passes to it.
  std::string run_async(const std::string& script) {
    std::string body = R"({"script":)" + json::quote(script) + R"(,"args":[]})";
    return value_of(request("POST", base_ + "/session/" + session_ + "/execute/async", body));
  }

  int port_ = 0;
  pid_t driver_ = -1;
  std::string base_;
  std::string session_;
};

TEST_F(ShellAutomation, WebDriverOpensThePageAndCallsCommands) {
  // The program binary is named through the WebKitGTK-specific browserOptions capability, with no
  // extra arguments.
  std::string caps = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":)" +
                     json::quote(OSTREL_AUTOMATION_APP) + R"(,"args":[]}}}})";
  Reply created = request("POST", base_ + "/session", caps);
  ASSERT_EQ(created.status, 200) << created.body;
  Result<json::Value> v = json::parse_payload(created.body);
  ASSERT_TRUE(v);
  // The new session's id is nested under value.sessionId. Either level missing leaves id null, and
  // the assertion below fails with the body shown.
  const json::Value* id = v->find("value") ? v->find("value")->find("sessionId") : nullptr;
  ASSERT_TRUE(id && id->is_string()) << created.body;
  session_ = id->as_string();

  // Compared as compact JSON, so a string result keeps its quotes.
  EXPECT_EQ(value_of(request("GET", base_ + "/session/" + session_ + "/title")), "\"Ostrel\"");
  // A rejected invoke is still passed to done, as text starting with "rejected: ". A failing
  // command therefore shows up as a readable mismatch rather than as a script timeout.
  const std::string call = "const done = arguments[arguments.length - 1];"
                           "invoke(%s).then((v) => done(v), (e) => done('rejected: ' + e));";
  // Splices the command's arguments in place of the single %s in the call template.
  auto script = [&](const std::string& args) { return call.substr(0, call.find("%s")) + args + call.substr(call.find("%s") + 2); };
  EXPECT_EQ(run_async(script("'ping', {}")), "\"pong\"");
  EXPECT_EQ(run_async(script("'plugin:dialog|open', { options: {} }")), "\"/books/BOOK.MP3\"");
  EXPECT_EQ(run_async(script("'plugin:dialog|open', { options: {} }")), "null");
}

}  // namespace
}  // namespace ostrel::shell
