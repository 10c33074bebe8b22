// Runs the whole page span extraction (form expansion, both passes of the interpreter, image
// coverage and the invisible-OCR-layer test) over lexed content of any bytes, with forms.
//
// The input is split at "\n%FORM\n": the first piece is the page's content, the next four the
// contents of the forms /F0 to /F3 (F3 a resource of F0 only, F1 scaled, F2 clipped to a box).
// The page also lists a measured font /F1, a vertical two-byte font /F2, fonts /G and /C whose
// text is refused, an image /Im0 and an undecodable form /U. Extraction must succeed, every
// span it hands over must be finite and inside the coordinate clamp, and reading the page in
// pieces of a few operations must give what reading it whole gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_backend.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo_test::FakeBackend;
using tavlo_test::FakeFontMetrics;

constexpr std::string_view kSeparator = "\n%FORM\n";
constexpr size_t kForms = 4;

std::vector<std::string> pieces_of(std::string_view input) {
  std::vector<std::string> out;
  while (out.size() < kForms) {
    const size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  out.emplace_back(input);
  return out;
}

bool bounded(float v) {
  return std::isfinite(v) && std::fabs(v) <= tavlo::limits::kMaxSpanCoordinate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pieces = pieces_of(std::string_view(reinterpret_cast<const char*>(data), size));
  FakeBackend fake;
  const auto page = fake.add_page(1, pieces[0]);
  fake.add_font(page, "F1", "Helvetica");
  fake.set_metrics("F1", FakeFontMetrics{});
  fake.add_font(page, "F2", "MS-Mincho-Bold", true);
  FakeFontMetrics vertical;
  vertical.vertical = true;
  vertical.bytes_per_code = 2;
  vertical.default_advance = 1000;
  fake.set_metrics("F2", vertical);
  fake.add_font(page, "G", "Garbage");
  fake.set_font_status("G", 1);
  fake.set_font_status("C", 0);
  fake.add_image(page, "Im0");
  fake.add_undecodable_form(page, "U");
  tavlo::parser::backend::ObjectId first_form{};
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string name = "F" + std::to_string(i - 1);
    const auto holder = i == 4 ? first_form : page;
    const auto matrix = i == 2 ? tavlo::parser::backend::Matrix{2, 0, 0, 2, 10, 20}
                               : tavlo::parser::backend::kIdentityMatrix;
    const auto bbox =
        i == 3 ? std::optional<tavlo::parser::backend::PageBox>({0, 0, 100, 50}) : std::nullopt;
    const auto id = fake.add_form(holder, name, pieces[i], matrix, bbox);
    if (i == 1) first_form = id;
  }

  tavlo::parser::layout::LayoutAnalyzer analyzer(fake, true);
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  if (!result) std::abort();
  for (const auto& span : result->spans.to_vector()) {
    if (!bounded(span.x) || !bounded(span.y) || !bounded(span.width) || !bounded(span.font_size)) {
      std::abort();
    }
    if (span.text.empty()) std::abort();
  }
  if (!(analyzer.image_coverage >= 0.0f && analyzer.image_coverage <= 1.0f)) std::abort();
  if (analyzer.ocr_text_suppressed && !result->spans.empty()) std::abort();

  tavlo::parser::layout::LayoutAnalyzer in_pieces(fake, true);
  in_pieces.content_piece_ops = 1 + size % 7;
  const auto pieced = in_pieces.extract_page_spans_and_lattice_grids(1);
  if (!pieced || pieced->spans != result->spans) std::abort();
  if (pieced->rulings.grids.size() != result->rulings.grids.size() ||
      pieced->rulings.rule_stacks.size() != result->rulings.rule_stacks.size()) {
    std::abort();
  }
  const auto counters = [](const tavlo::parser::layout::LayoutAnalyzer& a) {
    return std::vector<size_t>{a.text_op_count,
                               a.image_op_count,
                               a.form_op_count,
                               a.rotated_text_runs,
                               a.ruled_grids,
                               a.suppressed_text_runs,
                               a.undecodable_content_streams,
                               a.ignored_state_saves,
                               a.ocr_text_suppressed ? 1u : 0u};
  };
  if (counters(in_pieces) != counters(analyzer) ||
      in_pieces.image_coverage != analyzer.image_coverage) {
    std::abort();
  }
  return 0;
}
