/*
 * Checks the embedded page assets against the page build on disk under web/dist. It covers the
 * perfect-hash lookup that places each key at its own entry, the byte-for-byte round trip of every
 * stored file, exact key matching, how file paths become keys, how the server maps requests to
 * files or falls back to the main page, and the content type chosen for a path. The listing from
 * dist_files is the reference each test compares the embedded table against, so a page build that
 * was not embedded again fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "app_context/asset_table.h"
#include "app_context/perfect_hash.h"
#include "support/files.h"

namespace ostrel::app_context {
namespace {

namespace fs = std::filesystem;

// Built from a compile-time macro, so the tests read the source tree's page build from wherever
// the test binary runs.
const fs::path kDist = fs::path(OSTREL_SOURCE_DIR) / "web" / "dist";

using test_support::read_file;

// key -> plain bytes of every file of the page build.
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    // Each key is the path relative to the dist root, with forward slashes from generic_string and
    // a leading slash, so web/dist/assets/main-X.js becomes /assets/main-X.js, the same form
    // asset_key gives in the AssetKeys test; directories and other non-regular entries are
    // skipped.
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(kDist).generic_string()] = read_file(e.path());
  }
  return files;
}

// Returns the first key, in the map's sorted order, that the whole regex matches, since build file
// names vary and tests find them by pattern. With no match it records a non-fatal failure and
// returns an empty key, so the test runs on and fails at its later checks.
std::string dist_key(const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& [key, bytes] : dist_files()) {
    if (std::regex_match(key, re)) return key;
  }
  ADD_FAILURE() << "no page-build file matches " << pattern;
  return {};
}

TEST(AppContextAssets, KnownAnswerPlacesTheSixKeysAtTheirIndexes) {
  // A table of six keys whose hash key and displacements came from another build of the
  // same hash: any slip in SipHash-1-3, the word split or the index arithmetic misplaces them.
  const std::string keys[] = {"/assets/guide-C9COx-Ta.js",   "/index.html", "/assets/themes-ALuxzxAQ.js",
                              "/assets/themes-CpD8xAjQ.css", "/guide.html", "/assets/main-Dcfl_gzU.js"};
  // Two displacement pairs for six keys: entry_index gets the pair count 2 and the table size 6,
  // and key i must land at index i, so the array order is the expected layout.
  const Displacement displacements[] = {{0, 1}, {1, 0}};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(keys[i]);
    // The hash key is fixed to match the displacements above; with any other key the expected
    // indexes no longer hold.
    const KeyHash h = hash_key_parts(0xE207DE9EB6020399ULL, keys[i]);
    EXPECT_EQ(entry_index(h, displacements, 2, 6), i);
  }
}

TEST(AppContextAssets, GeneratorGivesEveryKeyItsOwnIndex) {
  std::vector<std::string> keys;
  // Three hundred distinct keys plus "/" and the empty key, so the generator must also place a
  // one-character key and a zero-length key.
  for (int i = 0; i < 300; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
  keys.push_back("/");
  keys.push_back("");
  const auto hash = build_perfect_hash(keys);
  ASSERT_TRUE(hash);
  // slot_of gives, for the key at each input position, the index the generator chose; the loop
  // checks that entry_index computes the same index from the key alone.
  ASSERT_EQ(hash->slot_of.size(), keys.size());
  std::set<std::size_t> slots;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const KeyHash h = hash_key_parts(hash->hash_key, keys[i]);
    const std::size_t slot =
        entry_index(h, hash->displacements.data(), hash->displacements.size(), keys.size());
    EXPECT_EQ(slot, hash->slot_of[i]);
    slots.insert(slot);
  }
  // A set as large as the key list proves that no two keys share an index.
  EXPECT_EQ(slots.size(), keys.size());
  // Reproducible builds: the same keys give the same table.
  const auto again = build_perfect_hash(keys);
  ASSERT_TRUE(again);
  // Comparing the hash key and the slot list, not only the lookups, requires the generator's
  // choices to be deterministic.
  EXPECT_EQ(again->hash_key, hash->hash_key);
  EXPECT_EQ(again->slot_of, hash->slot_of);
}

TEST(AppContextAssets, PageBuildHasTheSixFiles) {
  std::vector<std::string> keys;
  for (const auto& [key, bytes] : dist_files()) keys.push_back(key);
  const std::vector<std::string> patterns = {
      R"(/assets/guide-[A-Za-z0-9_-]{8}\.js)", R"(/assets/main-[A-Za-z0-9_-]{8}\.js)",
      R"(/assets/themes-[A-Za-z0-9_-]{8}\.css)", R"(/assets/themes-[A-Za-z0-9_-]{8}\.js)",
      R"(/guide\.html)", R"(/index\.html)"};
  // The build must hold exactly six files, and each pattern must match exactly one of them; the
  // [A-Za-z0-9_-]{8} part accepts any eight-character name part, so new names from a rebuild still
  // pass.
  ASSERT_EQ(keys.size(), patterns.size());
  for (const std::string& pattern : patterns) {
    const std::regex re(pattern);
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [&](const std::string& k) { return std::regex_match(k, re); }), 1)
        << pattern;
  }
  // Both pages set the window's initial theme before anything is drawn.
  for (const char* page : {"/index.html", "/guide.html"}) {
    // dist_files is read again for each page; a missing page reads as an empty string.
    const std::string html = dist_files()[page];
    const auto head_end = html.find("</head>");
    const auto theme = html.find(R"(setAttribute("data-theme", window.__INITIAL_THEME__))");
    // find returns npos when the text is absent, and npos is never less than another position, so
    // a missing theme line fails the check, as does one placed after </head>.
    EXPECT_LT(theme, head_end) << page;
  }
}

TEST(AppContextAssets, EveryPageBuildFileRoundTripsByteForByte) {
  const AssetTable table = embedded_asset_table();
  const auto files = dist_files();
  // The table must hold exactly the files on disk, so a stale or extra entry changes the count.
  EXPECT_EQ(table.entries.size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const auto plain = get_asset(table, key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), bytes.size());
    EXPECT_TRUE(*plain == bytes);
    // Stored compressed: the table holds less than the files.
    const auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                                    [&](const AssetEntry& e) { return e.key == key; });
    ASSERT_NE(entry, table.entries.end());
    // Only files over 1000 bytes must shrink, since a small file can grow from the compressed
    // stream's own overhead.
    if (bytes.size() > 1000) {
      EXPECT_LT(entry->data.size(), bytes.size());
    }
  }
}

TEST(AppContextAssets, KeysAreMatchedExactly) {
  const AssetTable table = embedded_asset_table();
  // Variants differing in case, extension, leading or trailing slash, plus the root and the empty
  // key, all miss: get_asset compares keys as given, and normalising is left to asset_key and the
  // server.
  for (const char* key : {"/INDEX.html", "/index.htm", "index.html", "/index.html/", "/", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(get_asset(table, key));
  }
  // A default table, with no entries and no displacements, answers every lookup with nothing
  // instead of failing on the empty hash.
  EXPECT_FALSE(get_asset(AssetTable{}, "/index.html"));
}

TEST(AppContextAssets, AssetKeys) {
  const struct {
    const char* path;
    const char* key;
  } kCases[] = {
      {"index.html", "/index.html"},
      {"assets/main-Dcfl_gzU.js", "/assets/main-Dcfl_gzU.js"},
      {"", "/"},
      {"assets\\main.js", "/assets/main.js"},
      {"a//b", "/a/b"},
      {"./a/../b", "/./a/../b"},  // kept as written: only exact keys are ever found
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // From the cases: asset_key adds a leading slash, turns backslashes into slashes and collapses
    // repeated slashes, but keeps "." and ".." segments.
    EXPECT_EQ(asset_key(c.path), c.key);
  }
}

TEST(AppContextAssets, RequestPathsAndFallbacks) {
  const EmbeddedAssetServer server(embedded_asset_table());
  auto files = dist_files();
  const std::string main_js = dist_key(R"(/assets/main-.*\.js)");
  const std::string css = dist_key(R"(/assets/themes-.*\.css)");
  const std::string& index = files["/index.html"];
  const std::string& guide = files["/guide.html"];
  // The cases fix the server's answers: "" and "/" give /index.html, "/guide" and "/guide/" give
  // guide.html, a trailing slash after a file is ignored, and %2F or backslashes act as
  // separators; main_js.substr(8) drops the eight characters of "/assets/" to leave the bare file
  // name. An unknown path, a bad escape or a ".." path gets /index.html, but its type still
  // follows the request, so /missing.css is served as text/css.
  const struct {
    std::string request;
    std::string body;
    std::string type;
  } kCases[] = {
      {"/", index, "text/html"},
      {"", index, "text/html"},
      {"/index.html", index, "text/html"},
      {"/guide.html", guide, "text/html"},
      {"/guide", guide, "text/html"},
      {"/guide/", guide, "text/html"},
      {main_js, files[main_js], "text/javascript"},
      {main_js + "/", files[main_js], "text/javascript"},
      {css, files[css], "text/css"},
      {"/assets%2F" + main_js.substr(8), files[main_js], "text/javascript"},
      {"\\assets\\" + main_js.substr(8), files[main_js], "text/javascript"},
      // Letter case matters, so this is an unknown path, answered with the main page.
      {"/Guide.html", index, "text/html"},
      {"/no/such/page", index, "text/html"},
      {"/missing.css", index, "text/css"},
      {"/%FF%FE", index, "text/html"},
      {"/assets/../index.html", index, "text/html"},
      {"/%zz", index, "text/html"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("request " + c.request);
    const auto served = server.serve(c.request);
    // On failure the error text is printed, naming the request the server gave up on.
    ASSERT_TRUE(served) << served.error();
    EXPECT_TRUE(served->bytes == c.body);
    EXPECT_EQ(served->content_type, c.type);
  }
}

TEST(AppContextAssets, UnservableRequestsFail) {
  // An empty table has nothing to fall back to, so even a path that would fall back to the main
  // page fails, and the message names the requested path.
  const EmbeddedAssetServer empty(AssetTable{});
  const auto none = empty.serve("/guide");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "asset not found: /guide");

  // A corrupt or truncated stream counts as a missing entry, and the fallbacks end there.
  const AssetTable real = embedded_asset_table();
  const auto index = std::find_if(real.entries.begin(), real.entries.end(),
                                  [](const AssetEntry& e) { return e.key == "/index.html"; });
  ASSERT_NE(index, real.entries.end());
  // Three damaged forms of the stored /index.html data: bytes that are no compressed stream, the
  // stream cut at half its length, and one extra byte after a complete stream.
  const std::string truncated(index->data.substr(0, index->data.size() / 2));
  const std::string trailing = std::string(index->data) + "x";
  for (const std::string& data : {std::string("not a brotli stream"), truncated, trailing}) {
    // A fresh one-key hash puts the damaged entry at the index the lookup computes, so only its
    // data differs from a good table.
    const auto hash = build_perfect_hash({"/index.html"});
    ASSERT_TRUE(hash);
    const AssetEntry entries[] = {{"/index.html", data}};
    const AssetTable table{hash->hash_key, hash->displacements, entries};
    EXPECT_FALSE(get_asset(table, "/index.html"));
    // "/" falls back to /index.html, the same broken entry, and the error names the request "/"
    // rather than the fallback key.
    const auto served = EmbeddedAssetServer(table).serve("/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), "asset not found: /");
  }
}

TEST(AppContextAssets, ContentTypes) {
  const struct {
    const char* path;
    const char* type;
  } kCases[] = {
      {"/index.html", "text/html"}, {"/a.js", "text/javascript"},  {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},       {"/guide", "text/html"},         {"/a.png", "text/html"},
      {"/", "text/html"},           {"/dir.js/page", "text/html"},   {"/a.js/", "text/javascript"},
  };
  // From the cases: .js and .mjs give text/javascript, .css gives text/css, a trailing slash after
  // a file name keeps that file's type, and everything else, even .png or a page under a folder
  // named dir.js, gives text/html.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

}  // namespace
}  // namespace ostrel::app_context
