// Recognises an invisible OCR text layer that holds no readable text: invisible text laid over a
// page-sized image (a scan) whose words are mostly symbols and fragments. Such a layer is what
// an OCR engine leaves on a page it could not read, and keeping it would fill the page with noise.
#pragma once

#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout {

// Letters and digits as the layer test counts them: Unicode Alphabetic, or a number of category
// Nd, Nl or No, outside the CJK and Kangxi radicals and the Hangul jamo blocks (isolated jamo and
// radicals are what a failed recognition of Korean and Chinese scans produces).
bool is_counted_letter_or_digit(char32_t c);

// The layer test, its conditions checked in this order: the option is set; one image covers the
// page; at least 0.9 of the spans' visible characters are invisible; the joined text holds at
// least 40 characters that are not white space; fewer than 0.4 of its words are readable (two
// characters or more, one of them a counted letter or digit); fewer than 0.55 of its
// non-white-space characters are counted letters or digits.
bool is_unreadable_ocr_layer(bool suppress_low_confidence_ocr, bool has_full_page_image,
                             float invisible_text_ratio, const SpanList& spans);

}  // namespace tavlo::parser::layout
