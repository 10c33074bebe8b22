// ICU's objects that ICU builds on their first use.
//
// ICU makes its normalisers and its root locale once per process, under a one-time guard and a
// mutex of its own. A fork() taken while another thread is inside leaves that guard held in the
// child, whose first use then waits for good. Each is fetched here under FirstUse's fork-safe lock
// instead, so a fork waits for the set-up to end (the set-up reads ICU's built-in data and loads
// nothing) and a child finds it either done or not begun.
#pragma once

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unorm2.h>

namespace morvel_shared::icu_set_up {

// Null when ICU could not set it up; a later call asks again.
const icu::Normalizer2* nfc();
const UNormalizer2* nfkc();
// The root locale, for case mapping that depends on no language.
const icu::Locale& root_locale();

}  // namespace morvel_shared::icu_set_up
