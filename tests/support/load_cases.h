// Files large enough that the loader spreads its work over jobs, each holding something for a
// phase of the load to get wrong when run side by side: damaged objects, object streams sound
// and broken, encryption. And runners for those jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/jobs.h"

namespace tavlo_test {

struct LoadCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::optional<std::string> password;
};

// The file with an update appended that adds `count` objects (strings and integers) numbered
// from 100000, so that a small file passes the size below which the load stays on one thread.
// The update's trailer repeats the last classic trailer of the file (its /Encrypt and /ID
// included), when there is one.
std::vector<uint8_t> with_filler_objects(const std::vector<uint8_t>& file, size_t count);

// Every fixture of tests/fixtures/raw with filler objects added, with its password and without;
// a built file with damaged objects stored in place and object streams over
// more than one round, sound, damaged and missing.
std::vector<LoadCase> parallel_load_cases();

// The zlib data of the text.
std::string deflated(const std::string& text);

// Both loads failed alike, or both gave the same objects, trailer and count of skipped objects.
void expect_same_load(const tavlo::Result<tavlo::parser::raw::RawDocument>& expected,
                      const tavlo::Result<tavlo::parser::raw::RawDocument>& actual,
                      const std::string& label);

// Runs the jobs on `threads` threads started for the call, each taking the next job left.
tavlo::parser::raw::JobRunner thread_runner(size_t threads);
// Runs the jobs on the calling thread, last first: an order no serial load uses.
tavlo::parser::raw::JobRunner reverse_runner();

}  // namespace tavlo_test
