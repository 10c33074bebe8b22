// The first line of the input is a stream dictionary (/Filter and /DecodeParms), the rest its
// data. Decodes it under a small output allowance so that bombs are cut off quickly, and once
// more with a decoder kept from input to input, which must give the same bytes or error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tavlo/parser/raw/stream.h"
#include "tavlo/parser/raw/tokenizer.h"

using namespace tavlo::parser::raw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nl = std::find(data, data + size, uint8_t{'\n'});
  const size_t head = static_cast<size_t>(nl - data);
  auto parsed = tokenizer::parse_object(tavlo::Bytes(data, head), 0);
  if (!parsed.ok() || parsed->object.as_dict() == nullptr) return 0;
  const PdfDict& dict = *parsed->object.as_dict();
  tavlo::Bytes body(data + std::min(head + 1, size), size - std::min(head + 1, size));
  stream::OutputBudget budget(size_t{8} << 20);
  (void)stream::decode(body, dict, budget);
  static stream::StreamDecoder decoder;
  stream::OutputBudget owned_budget(size_t{8} << 20);
  stream::OutputBudget decoder_budget(size_t{8} << 20);
  const auto owned = stream::decompress(body, dict, owned_budget);
  const auto reused = decoder.decompress(body, dict, decoder_budget);
  if (owned.ok() != reused.ok()) std::abort();
  if (owned.ok() && !std::equal(owned->begin(), owned->end(), reused->begin(), reused->end())) {
    std::abort();
  }
  if (!owned.ok() && !(owned.error() == reused.error())) std::abort();
  if (size >= 3) {
    (void)stream::apply_png_predictor_raw(body, data[0] % 64, 1 + data[1] % 8);
  }
  return 0;
}
