#pragma once
// A whole file's bytes, for tests that check what was written; a file that cannot be opened
// reads as empty.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrel::test_support {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ostrel::test_support
