#pragma once
// The committed updater fixtures (tools/fixtures/make_updater_fixtures.sh), and the base64
// text that settings and manifests carry keys and signatures in.

#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.h"

namespace ostrel::updates::testing {

inline const std::filesystem::path kFixtures = std::filesystem::path(OSTREL_SOURCE_DIR) / "tests/fixtures/updater";

inline std::string read_fixture(const std::string& name) { return test_support::read_file(kFixtures / name); }

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace ostrel::updates::testing
