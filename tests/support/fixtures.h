// Reading test inputs: the fixtures in tests/fixtures/ and whole files elsewhere (system fonts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavlo_test {

// The whole file; none when it cannot be read (a font package that is not installed).
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// tests/fixtures/<relative>.
std::filesystem::path fixture_path(const std::string& relative);

// The bytes of tests/fixtures/<relative>. A fixture that cannot be read fails the running test
// and gives no bytes.
std::vector<uint8_t> read_fixture(const std::string& relative);
std::string read_fixture_text(const std::string& relative);

// The user password the corpus README gives for one of its encrypted files, by file name; none
// for the other files.
std::optional<std::string> corpus_password(const std::string& file_name);

}  // namespace tavlo_test
