// Replays fuzz inputs through a fuzz target without libFuzzer, so that the normal test build
// (any compiler, under the sanitizers) runs every seed and every kept finding. One program holds
// every target, so that the sanitized build links the library once for them all: the first
// argument names the target (its area), the others are files or folders; folders are walked in
// name order. Generator scripts (*.py) and hidden files are not inputs. Fails when nothing was
// replayed: a target whose corpus went missing should not pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "replay_targets.h"

namespace {

namespace fs = std::filesystem;

bool is_input(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() != '.' && path.extension() != ".py";
}

std::vector<fs::path> inputs_of(const fs::path& arg) {
  std::vector<fs::path> out;
  if (fs::is_directory(arg)) {
    for (const auto& entry : fs::recursive_directory_iterator(arg)) {
      if (entry.is_regular_file() && is_input(entry.path())) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(arg)) {
    out.push_back(arg);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const ReplayTarget* target = nullptr;
  for (const ReplayTarget& t : kReplayTargets) {
    if (argc > 1 && std::string_view(argv[1]) == t.area) target = &t;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...; the targets:", argv[0]);
    for (const ReplayTarget& t : kReplayTargets) std::fprintf(stderr, " %s", t.area);
    std::fprintf(stderr, "\n");
    return 1;
  }
  // The target sees the program's arguments less its own name, as under libFuzzer.
  std::vector<char*> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  args.push_back(nullptr);
  int count = argc - 1;
  char** inputs = args.data();
  if (target->initialize != nullptr) target->initialize(&count, &inputs);
  size_t replayed = 0;
  for (int i = 1; i < count; ++i) {
    for (const fs::path& path : inputs_of(inputs[i])) {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      // A buffer of exactly the input's size, as libFuzzer hands it over, so that the address
      // sanitizer sees a read one byte past the end.
      auto data = std::make_unique<uint8_t[]>(bytes.size());
      std::copy(bytes.begin(), bytes.end(), data.get());
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      target->test_one_input(data.get(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no fuzz input found\n");
    return 1;
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
