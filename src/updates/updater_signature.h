#pragma once
// minisign signatures (Ed25519) as the updater checks them.
//
// A public-key file is two lines: "untrusted comment: ...", then the Base64 of "Ed", the
// 8-byte key id and the 32-byte key. A signature file is four lines: "untrusted comment:
// ...", the Base64 of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512
// hash is), the key id and the 64-byte signature, then "trusted comment: {text}" and the
// Base64 of the signature over the first signature followed by the comment's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updates/manifest.h"

namespace ostrel::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// From the settings' form: the Base64 text of the public-key file.
Result<PublicKey> decode_public_key(std::string_view base64_file);

// Verifies `message` against a signature file given as Base64 text (as the update manifest
// carries it); answers the trusted comment.
Result<std::string> verify_minisign(const PublicKey& key, std::string_view base64_signature_file,
                                    std::string_view message);

// The value of the trusted comment's "version:" field (fields are separated by blanks or
// tabs); empty when there is none.
std::string signed_version(std::string_view trusted_comment);

// Key ids as minisign prints them (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks `bytes` against the release's signature and the configured key (and, under
// requireSignedVersion, the signed version against the announced one).
Status verify(const Release& release, std::string_view bytes, const Settings& settings);

}  // namespace ostrel::updates
