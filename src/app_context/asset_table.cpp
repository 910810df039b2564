/*
 * Serves the program's compiled-in pages. A request path is first normalised by request_to_path
 * and expanded into up to four candidate paths. asset_key turns each candidate into a table key,
 * and get_asset looks that key up through the shared perfect hash, then brotli-decompresses the
 * one entry it lands on. The table is only ever read, so lookups keep no state between calls, and
 * every hit is decompressed again.
 */
#include "app_context/asset_table.h"

#include "base/utf8.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "json/value.h"

namespace ostrel::app_context {
namespace {

// Size of the input slices fed to the decoder, and of the output buffer drained after each decoder
// call.
constexpr std::size_t kWorkingBufferBytes = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decompresses a whole brotli stream or gives nothing. Input goes in slices of at most
// kWorkingBufferBytes, and each call drains up to that many output bytes into `plain`. On
// NEEDS_MORE_OUTPUT the loop calls again with the input still unconsumed. A 10000-byte stream is
// fed as 4096, 4096 and 1808 bytes.
std::optional<std::string> decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string plain;
  plain.reserve(stream.size());
  std::array<std::uint8_t, kWorkingBufferBytes> out{};
  const auto* input = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t consumed = 0;
  const std::uint8_t* next_in = input;
  std::size_t avail_in = 0;
  for (;;) {
    // A new slice is taken only once the decoder has consumed the previous one. `consumed`
    // therefore counts the bytes handed over, which the end checks below compare with the stream
    // size.
    if (avail_in == 0 && consumed < stream.size()) {
      next_in = input + consumed;
      avail_in = std::min(kWorkingBufferBytes, stream.size() - consumed);
      consumed += avail_in;
    }
    std::uint8_t* next_out = out.data();
    std::size_t avail_out = out.size();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    plain.append(reinterpret_cast<const char*>(out.data()), out.size() - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the generator wrote.
        if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (avail_in == 0 && consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// Value of one hexadecimal digit in either case, or -1 so the caller can reject the pair.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // For example, "a%2fb" gives "a/b", which asset_key then treats as a separator. A trailing
    // "%4" and "%zz" are copied unchanged.
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}


// Steps 1 and 2 of serving: one trailing "/" off, percent-decoded, "index.html" for nothing,
// a leading "/" off.
std::string request_to_path(std::string_view request_path) {
  // Only one trailing slash is removed: "/docs/" gives "docs", and "/" gives "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = utf8::to_valid_lossy(percent_decode(request_path));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

}  // namespace

std::optional<std::string> get_asset(const AssetTable& table, std::string_view key) {
  // A table with no displacements or no entries finds nothing. This also keeps entry_index from
  // taking a remainder by zero.
  if (table.displacements.empty() || table.entries.empty()) return std::nullopt;
  const KeyHash hash = hash_key_parts(table.hash_key, key);
  const std::size_t index =
      entry_index(hash, table.displacements.data(), table.displacements.size(), table.entries.size());
  const AssetEntry& entry = table.entries[index];
  // The perfect hash sends every string to some index, so only this exact comparison tells a
  // stored key from an unknown one.
  if (entry.key != key) return std::nullopt;
  return decompress(entry.data);
}

// Splits on both "/" and "\\" and drops empty components, so "assets\\x.js", "/assets//x.js" and
// "assets/x.js/" all give "/assets/x.js". The loop runs once past the last separator so that the
// final component is appended too.
std::string asset_key(std::string_view path) {
  std::string key = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      key.append(component);
      key.push_back('/');
    }
    start = end + 1;
  }
  // Drops the separator appended after the last component, but keeps the lone "/" that an empty
  // path gives.
  if (key.size() > 1) key.pop_back();
  return key;
}

// The extension comes from the last component of the normalised request, not of the candidate that
// was served. "/app.mjs" gives text/javascript, while "/docs" and "/a.b/c" give text/html.
std::string_view content_type_for(std::string_view request_path) {
  const std::string path = request_to_path(request_path);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  return "text/html";
}

// Tries, in order, the path itself, the path plus ".html", the path's index page and the main
// page; for "/docs/" these are "docs", "docs.html", "docs/index.html" and "index.html". The first
// key found wins, so an unknown path is answered with the main page whenever index.html is stored.
Result<shell::ServedAsset> EmbeddedAssetServer::serve(std::string_view request_path) const {
  const std::string path = request_to_path(request_path);
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = get_asset(table_, asset_key(candidate))) {
      return shell::ServedAsset{std::move(*bytes), std::string(content_type_for(request_path))};
    }
  }
  // Reached only when even "index.html" is absent or does not decompress.
  return fail("asset not found: " + std::string(request_path));
}

}  // namespace ostrel::app_context
