// Small PDF files written in test code: numbered object bodies and a trailer, with a correct
// classic cross-reference table computed for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavlo::test {

struct ObjectText {
  uint32_t number;  // generation 0
  std::string body;
};

// "%PDF-1.7", the objects in the given order, an xref table covering 0..max number (numbers not
// given are free) and "trailer <trailer> startxref ... %%EOF". `trailer` is the dictionary text;
// a /Size entry is not added for the caller.
std::vector<uint8_t> build_pdf(const std::vector<ObjectText>& objects, const std::string& trailer);

}  // namespace tavlo::test
