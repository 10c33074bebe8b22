/*
 * Turns paths relative to the fixtures folder into file contents for tests. The text form copies
 * what the byte form returned, and the byte form reads the joined path through the plain file
 * read. The plain read leaves an absent file for its caller to judge, while the byte form fails
 * the running test and lets it go on with no bytes.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace tavlo_test {

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(TAVLO_FIXTURES_DIR) / relative;
}

std::vector<uint8_t> read_fixture(const std::string& relative) {
  auto bytes = read_file(fixture_path(relative));
  if (!bytes) {
    ADD_FAILURE() << "cannot read the fixture " << fixture_path(relative);
    return {};
  }
  // Without the move, returning the dereferenced optional would copy the whole file.
  return std::move(*bytes);
}

std::string read_fixture_text(const std::string& relative) {
  const auto bytes = read_fixture(relative);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> corpus_password(const std::string& file_name) {
  static const std::map<std::string, std::string> kPasswords = {
      {"encrypted.pdf", "userpassword"},
      {"health_protected.pdf", "userpass"},
      {"password-example.pdf", "test"},
      {"aes-128-m.pdf", "baz"},
      {"aes-128.pdf", "baz"},
      {"aes-256-m.pdf", "baz"},
      {"aes-256.pdf", "baz"},
      {"rc4-128.pdf", "baz"},
      {"rc4-40.pdf", "baz"},
      {"aes-256-r6.pdf", "usersecret"},
  };
  // The key is the bare file name, so a name with a folder in front finds nothing.
  const auto found = kPasswords.find(file_name);
  if (found == kPasswords.end()) return std::nullopt;
  return found->second;
}

}  // namespace tavlo_test
