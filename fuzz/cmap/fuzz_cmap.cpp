// Feeds arbitrary CMap stream data to the CMap reader, then splits the same bytes with the
// result under each kind of parent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/parser/fonts/cmap.h"

namespace cmap = tavlo::parser::cmap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  auto def = cmap::parse(morvel_shared::utf8::lossy(tavlo::as_chars(input)));
  if (!def) return 0;
  auto shown = input.first(std::min<size_t>(size, 256));
  const uint8_t selector = size ? data[0] : 0;
  cmap::Parent parent = cmap::NoParent{};
  // The first byte is both CMap text and selector: input starting with '%' has 37 % 5 = 2 and gets
  // UniJIS-UTF8-H, while a remainder of 0 keeps NoParent.
  switch (selector % 5) {
    case 1:
      parent = cmap::IdentityParent{};
      break;
    case 2:
      parent = cmap::PredefinedParent{"UniJIS-UTF8-H"};
      break;
    case 3:
      parent = cmap::PredefinedParent{"90ms-RKSJ-V"};
      break;
    case 4: {
      // Copied, because the definition itself is moved into the outer map below; parent and child
      // then hold equal definitions.
      cmap::CMapDef inner = *def;
      parent = cmap::EmbeddedParent{std::make_unique<const cmap::CMap>(
          cmap::CMap(std::move(inner), cmap::PredefinedParent{"UniGB-UTF16-H"}))};
      break;
    }
    default:
      break;
  }
  cmap::CMap map(std::move(*def), std::move(parent));
  if (auto codes = map.codes("Japan1", shown)) {
    // A code takes at least one byte, so 256 shown bytes can give at most 256 codes.
    if (codes->size() > shown.size()) __builtin_trap();
  }
  (void)map.is_vertical();
  return 0;
}
