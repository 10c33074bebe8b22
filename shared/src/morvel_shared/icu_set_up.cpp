/*
 * Fetches ICU's shared objects through one slot per getter: the fetch runs under the slot's lock
 * until one succeeds, and later calls read the pointer it published.
 */
#include "morvel_shared/icu_set_up.h"

#include <memory>

#include "morvel_shared/first_use.h"

namespace morvel_shared::icu_set_up {
namespace {

// FirstUse keeps a heap object of its own, while these objects belong to ICU; the holder lets it
// keep just the pointer.
template <class T>
struct Made {
  const T* made;
};

template <class T, class Fetch>
const T* fetched_once(FirstUse<const Made<T>>& slot, Fetch fetch) {
  const Made<T>* found = slot.get([&] {
    UErrorCode status = U_ZERO_ERROR;
    const T* made = fetch(status);
    // Both are tested: a fetch that ignores the status, as the root locale's does, leaves only the
    // pointer to judge by.
    if (U_FAILURE(status) || made == nullptr) return std::unique_ptr<const Made<T>>();
    return std::make_unique<const Made<T>>(Made<T>{made});
  });
  return found != nullptr ? found->made : nullptr;
}

}  // namespace

const icu::Normalizer2* nfc() {
  static constinit FirstUse<const Made<icu::Normalizer2>> slot;
  return fetched_once(slot,
                      [](UErrorCode& status) { return icu::Normalizer2::getNFCInstance(status); });
}

const UNormalizer2* nfkc() {
  static constinit FirstUse<const Made<UNormalizer2>> slot;
  return fetched_once(slot, [](UErrorCode& status) { return unorm2_getNFKCInstance(&status); });
}

const icu::Locale& root_locale() {
  static constinit FirstUse<const Made<icu::Locale>> slot;
  const icu::Locale* root = fetched_once(slot, [](UErrorCode&) { return &icu::Locale::getRoot(); });
  // getRoot cannot fail short of memory, and then hands back ICU's own bogus locale, which case
  // mapping takes as the root.
  return root != nullptr ? *root : icu::Locale::getRoot();
}

}  // namespace morvel_shared::icu_set_up
