#pragma once
// The program's pages, compiled in: brotli streams keyed by request path behind a perfect
// hash, generated at build time from web/dist/ (tools/assets/), and the page server on top.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_context/perfect_hash.h"
#include "shell/app_config.h"

namespace ostrel::app_context {

struct AssetEntry {
  std::string_view key;   // "/index.html", "/assets/main-1a2b3c4d.js", ...
  std::string_view data;  // a brotli stream
};

// Constant data that lives as long as the program; safe to read from any thread.
struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;
};

// The table generated from web/dist/ when the program was built.
AssetTable embedded_asset_table();

// The entry's plain bytes, decompressed anew on every call; nothing for an unknown key (the
// comparison is exact) or a stream that does not decompress.
std::optional<std::string> get_asset(const AssetTable& table, std::string_view key);

// A path made absolute the way table keys are: "assets/x.js" gives "/assets/x.js".
std::string asset_key(std::string_view path);

// "text/html", "text/javascript" or "text/css" by the path's extension; text/html otherwise.
std::string_view content_type_for(std::string_view request_path);

// Serves requests for the program's own pages: a request path (as the web view sends it,
// percent-encoded) to a key, with the fallbacks ".html", "/index.html" and finally the main
// page. Nothing is cached.
class EmbeddedAssetServer final : public shell::AssetServer {
 public:
  explicit EmbeddedAssetServer(AssetTable table) : table_(table) {}
  Result<shell::ServedAsset> serve(std::string_view request_path) const override;
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
};

}  // namespace ostrel::app_context
