/*
 * Checks minisign signatures on downloaded updates with libsodium. Both decoding paths unwrap a
 * Base64 text into a small line-based file, then unwrap its key or signature line from Base64
 * again and split it at fixed byte offsets. verify_minisign matches the signer's key id first,
 * then checks the Ed25519 signature over the message or its BLAKE2b-512 hash, then the global
 * signature over the trusted comment, and answers that comment. verify chains these steps for a
 * Release and, under requireSignedVersion, compares the comment's version field with the announced
 * version.
 */
#include "updates/updater_signature.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace ostrel::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

std::string mismatched_version(std::string_view signed_for, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_for) + " but the update endpoint announced version " +
         std::string(announced) + ". The endpoint response may have been tampered with to force installing a different release.";
}

// The output is sized to the input, which is always enough because decoding shrinks the text. No
// characters are ignored and end must reach the last input character, so embedded whitespace or
// trailing junk fails instead of being dropped.
Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("not Base64 text");
  }
  out.resize(length);
  return out;
}

// The lines of a small text file, without their "\r\n" or "\n" ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives {"a", "b"}: a final newline adds no empty line, while "a\n\nb" keeps the
  // empty middle line.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only blanks and tabs are stripped; a newline left at either end reaches base64_decode and makes
// it fail.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign shows the id as a little-endian number.
  std::string out;
  char digits[3];
  // Bytes are printed from last to first, so the id bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
    out += digits;
  }
  return out;
}

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  auto refused = [](std::string_view why) {
    return fail("The configured update public key could not be decoded: " + std::string(why));
  };
  Result<std::string> file = base64_decode(trim(base64_file));
  if (!file) return refused("it is not the Base64 text of a minisign public-key file");
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return refused("the key file has no comment line");
  Result<std::string> raw = base64_decode(trim(lines[1]));
  // The 42 bytes are the 2-byte algorithm "Ed", the 8-byte key id at offsets 2 to 9 and the
  // 32-byte key at 10 to 41, which the copies below take in that order.
  if (!raw || raw->size() != 42) return refused("the key line is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return refused("the key is not an Ed25519 key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<std::string> verify_minisign(const PublicKey& key, std::string_view base64_signature_file,
                                    std::string_view message) {
  auto refused = [](std::string_view why) {
    return fail("The update signature could not be read: " + std::string(why));
  };
  // sodium_init answers 1 when libsodium is already initialised, so only a negative value is a
  // failure and repeated verifications pass.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  Result<std::string> file = base64_decode(trim(base64_signature_file));
  if (!file) return refused("it is not the Base64 text of a minisign signature file");
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) return refused("it is not a minisign signature file");
  Result<std::string> sig = base64_decode(trim(lines[1]));
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id at offsets 2 to 9 and the 64-byte
  // signature at 10 to 73.
  if (!sig || sig->size() != 74) return refused("the signature line is not a minisign signature");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return refused("unknown signature algorithm");
  if (!lines[2].starts_with(kTrusted)) return refused("the trusted comment is missing");
  const std::string_view comment = lines[2].substr(kTrusted.size());
  Result<std::string> global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return refused("the comment's signature is malformed");

  std::array<std::uint8_t, 8> signer{};
  std::copy(sig->begin() + 2, sig->begin() + 10, signer.begin());
  // The ids are compared before any signature arithmetic, so a file signed with another key is
  // reported with both ids rather than as a bad signature.
  if (signer != key.key_id) {
    return fail("The update was signed with key " + key_id_text(signer) + ", not with the configured key " +
                key_id_text(key.key_id) + ".");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool valid = false;
  if (algorithm == "ED") {
    // crypto_generichash is BLAKE2b; unkeyed and at its 64-byte maximum length, it gives the hash
    // that the "ED" form signs.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    valid = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.key.data()) == 0;
  }
  if (!valid) return fail("The update's signature does not match the downloaded file.");

  // The trusted comment is signed together with the file's signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  // The global signature covers the 64 signature bytes followed by the comment text, so swapping
  // in another comment, or another file's signature, breaks it.
  signed_comment += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("The update signature's trusted comment is not signed by the configured key.");
  }
  return std::string(comment);
}

// Fields are scanned left to right and the first one beginning with "version:" wins. "file:app
// version:1.4.0 x" gives "1.4.0", runs of blanks only yield empty fields, and a bare "version:"
// gives "" just like no field.
std::string signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    at = end + 1;
  }
  return {};
}

// The key is decoded again here, so a malformed pubkey fails verification on its own. The file
// signature is checked before the version, and the version match is exact text, so a comment
// saying "v1.4.0" does not match an announced "1.4.0".
Status verify(const Release& release, std::string_view bytes, const Settings& settings) {
  Result<PublicKey> key = decode_public_key(settings.pubkey);
  if (!key) return key.failure();
  Result<std::string> comment = verify_minisign(*key, release.signature, bytes);
  if (!comment) return comment.failure();
  if (settings.require_signed_version) {
    const std::string signed_for = signed_version(*comment);
    if (signed_for.empty()) return fail(std::string(kUnsignedVersion));
    if (signed_for != release.version) return fail(mismatched_version(signed_for, release.version));
  }
  return {};
}

}  // namespace ostrel::updates
