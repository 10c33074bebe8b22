#include "tavlo/parser/layout/text_pass.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/text_state.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/font_statistics.h"
#include "tavlo/parser/layout/image_coverage.h"
#include "tavlo/parser/layout/page_turn.h"
#include "tavlo/parser/layout/redrawn_text.h"
#include "tavlo/parser/layout/text_state.h"

namespace tavlo::parser::layout {
namespace {

constexpr std::string_view kTextPassLogTarget = "tavlo::parser::layout";

using backend::ObjectId;
using backend::ResourceScope;
using clip::Matrix;
using clip::Point;
using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;

// A TJ number at or below this splits the array into two runs (a gap of 0.8 em or more).
constexpr float kSplitAdjustment = -800.0f;
// A TJ gap wider than this many thousandths of an em reads as a space; after Hangul, whose
// words are set with wider gaps, the larger one.
constexpr float kGapSpace = 120.0f;
constexpr float kHangulGapSpace = 500.0f;
// The room kept from one TJ array to the next for measuring its strings: a room for each of the
// array's first this many places (a number takes a place too), as long as this many advances each.
// A room past that goes with its array, so that what a page's arrays leave is bounded, not the sum
// of every array's largest string at each place.
constexpr size_t kKeptItemRooms = 128;
constexpr size_t kKeptItemAdvances = 128;
// A whitespace-only run joins the previous span when their baselines lie within this share of
// the larger font size.
constexpr float kSameBaseline = 0.3f;

struct OwnerHash {
  size_t operator()(const std::optional<ObjectId>& owner) const noexcept {
    return owner ? raw::ObjectIdHash()(*owner) * 2 + 1 : 0;
  }
};

template <class Count>
void bump(Count& count) {
  if (count < std::numeric_limits<Count>::max()) ++count;
}

// The last character of a UTF-8 text (the text is not empty).
char32_t last_character(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t i = start;
  return morvel_shared::utf8::decode(text, i);
}

bool is_cjk_without_gaps(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0x2CEB0 && c <= 0x2EBEF) || (c >= 0x3040 && c <= 0x309F) ||
         (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3000 && c <= 0x303F);
}

bool is_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xD7B0 && c <= 0xD7FF);
}

bool ends_with_space(std::string_view text) {
  return text.ends_with(' ') || text.ends_with("\xC2\xA0");
}

bool only_white_space(std::string_view text) { return morvel_shared::utf8::trim(text).empty(); }

float clamp_coordinate(float v, bool& clamped) {
  const float kept = std::clamp(v, -limits::kMaxSpanCoordinate, limits::kMaxSpanCoordinate);
  clamped = clamped || kept != v;
  return kept;
}

// The elements of a value list as a span, whatever list type holds them.
template <class List>
std::span<const raw::PdfValue> elements_of(const List& list) {
  return std::span<const raw::PdfValue>(list.data(), list.size());
}

// A string's advances, where they were measured.
using Advances = const std::vector<backend::GlyphAdvance>*;

class TextPass {
 public:
  // Spans are placed in the crop box's frame: a page far from the origin of page space keeps
  // the float precision that tells its lines and words apart.
  TextPass(LayoutAnalyzer& analyzer, ObjectId page, const clip::PageFrame& frame)
      : analyzer_(analyzer),
        page_(page),
        crop_box_(frame.box),
        clipper_(frame.box),
        ctm_(frame.to_frame),
        wide_(frame.wide) {}

  // Room for a span per text-showing operation up front: a page shown glyph by glyph makes
  // about that many, and growing the list by doubling would hold up to twice their room.
  void reserve(size_t shows) {
    spans_.reserve(shows);
    meta_.reserve(shows);
    directions_.reserve(shows);
  }

  void feed(std::span<const raw::ContentOp> ops) {
    for (const raw::ContentOp& op : ops) step(op);
  }

  TextPassResult finish();

  size_t kept_array_room() const {
    size_t bytes = 0;
    for (const auto& room : item_room_) bytes += room.capacity() * sizeof(backend::GlyphAdvance);
    return bytes;
  }

 private:
  // What the pass remembers of an emitted span until the end, when the counts are taken over the
  // spans that are kept.
  struct SpanMeta {
    bool invisible = false;
    bool rotated = false;
    bool vertical = false;  // a column of vertical writing
    page_turn::RunDirection direction = page_turn::RunDirection::Right;
  };

  void step(const raw::ContentOp& op);
  void concat(const raw::ContentOp& op);
  void set_font(const raw::ContentOp& op);
  void show(const raw::ContentOp& op, std::string_view name);
  bool splits(const ResourceScope& scope, std::span<const raw::PdfValue> items);
  // Shows the elements, their strings measured by splits, as runs parted wherever character
  // spacing leaves a gap a TJ number would part them at, and ending at their last glyph where
  // the spacing after it is that wide; false, showing nothing, when it leaves no such gap.
  bool show_spaced_apart(const ResourceScope& scope, std::span<const raw::PdfValue> items);
  // `known`, when given, holds the advances of each element's string, found already.
  // `trim`, the spacing after the run's last glyph in text space, is left out of its width.
  void show_run(const ResourceScope& scope, std::span<const raw::PdfValue> elements,
                const Advances* known = nullptr, float trim = 0.0f);
  void suppress(uint8_t status);
  struct ShownFont;
  // What was found of the font shown with, emptied when another font was set since.
  ShownFont& shown_font();
  uint32_t font_number(const ResourceScope& scope);
  // Whether the font shown with writes vertically: asked of the back end once for a run of
  // operations in one font, where an array split into runs asks it for the array and each run.
  bool vertical_font(const ResourceScope& scope);
  void append_space_to_last(float y0, float x0, float font_size, bool width_known, float width);

  LayoutAnalyzer& analyzer_;
  ObjectId page_;
  clip::Bounds crop_box_;
  clip::ClipTracker clipper_;
  // What "q" saves: the CTM and the text state, always together.
  struct Saved {
    Matrix ctm;
    std::optional<clip::WideTranslation> wide;
    TextState state;
  };

  Matrix ctm_;
  // In a moved frame, ctm_'s translation in double (clip::concat_wide).
  std::optional<clip::WideTranslation> wide_;
  TextState state_;
  saved_states::SavedStates<Saved> saved_;
  text_state::TextMatrix matrix_;
  bool in_text_ = false;
  std::unordered_map<std::optional<ObjectId>, FontNames, OwnerHash> font_cache_;

  std::vector<clip::Bounds> image_rects_;
  // Held compactly from the start: a page shown glyph by glyph makes a span per operation.
  SpanList spans_;
  std::vector<SpanMeta> meta_;
  // Of each span, the direction its text runs in (run_direction_key).
  std::vector<uint16_t> directions_;
  // The runs of vertical writing, by the index of their span as emitted: what the page needs of
  // them should it turn to their direction.
  std::vector<page_turn::AlongRun> vertical_runs_;
  // The glyphs drawn so far, and a number for each font shown with (its owner and resource name).
  RedrawnGlyphs glyphs_;
  // Room for show_run's codes of a string that are no copies, and its run's first glyphs while
  // they copy another run's, kept from run to run.
  std::vector<uint8_t> run_kept_;
  std::vector<uint8_t> run_pending_;
  // A glyph of the run's start that copies another run's, with its pen.
  struct PendingGlyph {
    RedrawnGlyphs::Glyph glyph;
    Point pen;
  };
  std::vector<PendingGlyph> run_pending_glyphs_;
  uint32_t runs_ = 0;
  // How many times the font shown with was set (by Tf, or by Q restoring one).
  uint64_t font_settings_ = 0;
  // What was found of the font shown with, found once while it stays set: runs mostly keep the
  // font of the run before them. Only Tf and Q change the font or the resources it is named in,
  // so a form entered without a Tf of its own keeps it.
  struct ShownFont {
    uint64_t setting = 0;
    std::optional<uint32_t> number;
    std::optional<bool> vertical;
  };
  ShownFont shown_font_;
  std::map<std::pair<std::optional<ObjectId>, std::string>, uint32_t, std::less<>> fonts_;
  std::vector<model::UnreadableFont> unreadable_;
  // The advances of the strings of the TJ array being split, by item (none for numbers), each
  // measured into room kept from array to array.
  std::vector<Advances> item_advances_;
  std::vector<std::vector<backend::GlyphAdvance>> item_room_;
  size_t item_rooms_used_ = 0;     // by the array split last
  bool item_rooms_large_ = false;  // one of them past the room kept
  // The advances of a string shown alone, measured into the same room string after string.
  std::vector<backend::GlyphAdvance> measured_;
  size_t suppressed_ = 0;
  uint32_t text_ops_ = 0;
  uint32_t image_ops_ = 0;
};

void TextPass::step(const raw::ContentOp& op) {
  clipper_.observe(op, ctm_);
  const std::string_view name = op.op;
  const bool shows = shows_text(name);
  if (shows) bump(text_ops_);
  if (paints_image(name)) {
    bump(image_ops_);
    if (const auto rect = image_rectangle(ctm_, clipper_.clip)) image_rects_.push_back(*rect);
  }
  state_.params.apply(op);
  matrix_.apply(op, state_.params.leading);

  if (name == "cm") {
    concat(op);
  } else if (name == "q") {
    saved_.save(Saved{ctm_, wide_, state_});
  } else if (name == "Q") {
    if (auto restored = saved_.restore()) {
      ctm_ = restored->ctm;
      wide_ = restored->wide;
      state_ = std::move(restored->state);
      ++font_settings_;
    }
  } else if (name == "BT") {
    in_text_ = true;
  } else if (name == "ET") {
    in_text_ = false;
  } else if (name == "Tf") {
    set_font(op);
  } else if (shows && in_text_) {
    show(op, name);
  }
}

void TextPass::concat(const raw::ContentOp& op) {
  if (op.operands.size() < 6) return;
  Matrix m = clip::kIdentity;
  for (size_t i = 0; i < 6; ++i) {
    if (const auto v = op.operands[i].as_number()) m[i] = *v;
  }
  const Matrix& o = ctm_;
  Matrix product{m[0] * o[0] + m[1] * o[2],        m[0] * o[1] + m[1] * o[3],
                 m[2] * o[0] + m[3] * o[2],        m[2] * o[1] + m[3] * o[3],
                 m[4] * o[0] + m[5] * o[2] + o[4], m[4] * o[1] + m[5] * o[3] + o[5]};
  const auto wide = [&](size_t i) { return op.operands[i].as_wide_number().value_or(0.0); };
  clip::concat_wide(product, o, wide(4), wide(5), wide_);
  ctm_ = product;
}

void TextPass::set_font(const raw::ContentOp& op) {
  if (op.operands.empty()) return;
  const auto resource = op.operands.front().as_name();
  if (!resource) return;
  state_.font = std::string(std::string_view(*resource));
  state_.font_owner = op.owner;
  ++font_settings_;
  auto cached = font_cache_.find(op.owner);
  if (cached == font_cache_.end()) {
    cached =
        font_cache_.emplace(op.owner, analyzer_.font_names(ResourceScope{op.owner, page_})).first;
  }
  if (const auto it = cached->second.find(state_.font); it != cached->second.end()) {
    state_.base_font = it->second.base_font;
    state_.bold = it->second.bold;
    state_.italic = it->second.italic;
  } else {
    state_.base_font = state_.font;
    state_.bold = false;
    state_.italic = false;
  }
}

void TextPass::show(const raw::ContentOp& op, std::string_view name) {
  // The font is the one Tf set, in the resources it was named in, whichever form shows with it.
  const ResourceScope scope{state_.font_owner, page_};
  const auto& operands = op.operands;
  // Character spacing can hold a run's glyphs a column apart (a table's cells set as one string
  // spaced out, its digits pulled together by kerning): only then is a string measured up front.
  const bool spaced = state_.params.char_spacing > 0.0f;
  if (name == "Tj" || name == "'" || name == "\"") {
    const size_t at = name == "\"" ? 2 : 0;
    if (operands.size() <= at) return;
    const std::span<const raw::PdfValue> item = elements_of(operands).subspan(at, 1);
    if (spaced && splits(scope, item)) {
      if (!show_spaced_apart(scope, item)) show_run(scope, item, item_advances_.data());
      return;
    }
    show_run(scope, item);
    return;
  }
  // TJ
  if (operands.empty()) return;
  const auto array = operands.front().as_array();
  if (!array) return;
  const std::span<const raw::PdfValue> items = elements_of(array->items);
  if (items.empty()) return;
  if (!splits(scope, items)) {
    show_run(scope, items);
    return;
  }
  if (spaced && show_spaced_apart(scope, items)) return;
  size_t last_string = 0;
  bool has_string = false;
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].as_string()) {
      last_string = k;
      has_string = true;
    }
  }
  size_t start = 0;
  bool string_seen = false;
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].as_string()) {
      string_seen = true;
    } else if (const auto n = items[k].as_number()) {
      if (string_seen && *n <= kSplitAdjustment && has_string && k < last_string) {
        show_run(scope, items.subspan(start, k - start), item_advances_.data() + start);
        start = k;
        string_seen = false;
      }
    }
  }
  show_run(scope, items.subspan(start), item_advances_.data() + start);
}

bool TextPass::show_spaced_apart(const ResourceScope& scope, std::span<const raw::PdfValue> items) {
  const text_state::TextParams& p = state_.params;
  const float tfs = p.font_size;
  const float th = p.horizontal_scaling;
  if (!(tfs > 0.0f && th > 0.0f)) return false;
  const float parting = (kSplitAdjustment / -1000.0f) * tfs;
  // A gap the spacing opens as wide as a TJ number that reads as a space (a table's cells set
  // apart by character spacing, their digits pulled together by kerning) reads as one too.
  const float word_gap = (kGapSpace / 1000.0f) * tfs;
  // The pen's way from the end of one glyph to the start of the next, in text space: the
  // spacing after the glyph and the numbers between.
  struct Gap {
    bool glyph_seen = false;
    bool number_parts = false;  // a number between parts the run as any TJ number does
    float kern = 0.0f;          // the numbers between, in thousandths of an em
    float spacing = 0.0f;       // after the last glyph
    float way = 0.0f;
    void number(float n, float tfs) {
      way = way + (n / -1000.0f) * tfs;
      kern = kern + n;
      number_parts = number_parts || (glyph_seen && n <= kSplitAdjustment);
    }
    // Whether the gap before `next` reads as a space that the numbers in it alone do not make:
    // before a space glyph it needs none.
    bool opens_words(const backend::GlyphAdvance& next, float word_gap) const {
      return glyph_seen && !number_parts && !next.word_space && way > word_gap &&
             !(-kern > kGapSpace);
    }
    // Whether the spacing alone would open the gap before `next` as a space, and the numbers in
    // it close it again.
    bool kerned_together(const backend::GlyphAdvance& next, float word_gap) const {
      return glyph_seen && !number_parts && !next.word_space && spacing > word_gap && kern > 0.0f &&
             !(way > word_gap);
    }
    void glyph(const backend::GlyphAdvance& a, const text_state::TextParams& p) {
      glyph_seen = true;
      number_parts = false;
      spacing = p.char_spacing + (a.word_space ? p.word_spacing : 0.0f);
      way = spacing;
      kern = 0.0f;
    }
  };
  // Only a gap the spacing opens is a concern here: one a number parts alone is parted as ever,
  // and spacing after the last glyph only where it alone would part it from what follows.
  // The spacing opens word gaps only in a run whose numbers pull some of its glyphs back
  // together, as a cell's digits are: spacing even throughout is a run's tracking (letters spaced
  // out, or a string spaced to lie over the same text drawn again with its points), and its
  // letters stay one word.
  bool spaced_apart = false;
  bool words_apart = false;
  bool kerned_together = false;
  Gap gap;
  for (size_t k = 0; k < items.size() && !spaced_apart; ++k) {
    if (const auto n = items[k].as_number()) {
      gap.number(*n, tfs);
    } else if (items[k].as_string() && item_advances_[k] != nullptr) {
      for (const backend::GlyphAdvance& a : *item_advances_[k]) {
        if (gap.glyph_seen && !gap.number_parts && gap.way >= parting) {
          spaced_apart = true;
          break;
        }
        words_apart = words_apart || gap.opens_words(a, word_gap);
        kerned_together = kerned_together || gap.kerned_together(a, word_gap);
        gap.glyph(a, p);
      }
    }
  }
  words_apart = words_apart && kerned_together;
  if (!spaced_apart && !words_apart && !(gap.glyph_seen && gap.spacing >= parting)) return false;

  // The elements again, each string cut before each glyph that starts a run. A run ends at its
  // last glyph, its width without the spacing after it; the numbers between move the next run
  // on to its first glyph.
  struct Run {
    size_t from = 0;
    size_t to = 0;
    float trim = 0.0f;
  };
  std::vector<raw::PdfValue> pieces;
  std::vector<std::vector<backend::GlyphAdvance>> piece_advances;
  std::vector<Run> runs;
  size_t run_from = 0;
  size_t after_glyph = 0;  // where the pieces after the run's last glyph start
  gap = Gap{};
  for (size_t k = 0; k < items.size(); ++k) {
    const auto bytes = items[k].as_string();
    if (!bytes || item_advances_[k] == nullptr) {
      if (const auto n = items[k].as_number()) gap.number(*n, tfs);
      pieces.push_back(items[k]);
      piece_advances.emplace_back();
      continue;
    }
    const std::vector<backend::GlyphAdvance>& advances = *item_advances_[k];
    size_t from_glyph = 0;
    size_t from_byte = 0;
    size_t byte = 0;
    const auto close_piece = [&](size_t to_glyph) {
      pieces.push_back(raw::PdfValue::string(bytes->subspan(from_byte, byte - from_byte)));
      piece_advances.emplace_back(advances.begin() + static_cast<std::ptrdiff_t>(from_glyph),
                                  advances.begin() + static_cast<std::ptrdiff_t>(to_glyph));
      from_glyph = to_glyph;
      from_byte = byte;
    };
    for (size_t g = 0; g < advances.size(); ++g) {
      if (gap.glyph_seen && (gap.number_parts || gap.way >= parting)) {
        if (g > from_glyph) {
          close_piece(g);
          after_glyph = pieces.size();
        }
        runs.push_back(Run{run_from, after_glyph, gap.spacing * th});
        run_from = after_glyph;
      } else if (words_apart && gap.opens_words(advances[g], word_gap)) {
        // The gap is read as the TJ number of its width would be: a pair of numbers that move
        // the pen there and back, the first as wide as the gap.
        if (g > from_glyph) close_piece(g);
        const float thousandths = gap.way / tfs * 1000.0f;
        pieces.push_back(raw::PdfValue(-thousandths));
        pieces.push_back(raw::PdfValue(thousandths));
        piece_advances.emplace_back();
        piece_advances.emplace_back();
      }
      gap.glyph(advances[g], p);
      byte = std::min(bytes->size(), byte + advances[g].code_bytes);
    }
    byte = bytes->size();
    close_piece(advances.size());
    if (!advances.empty()) after_glyph = pieces.size();
  }
  runs.push_back(Run{run_from, pieces.size(),
                     gap.glyph_seen && gap.spacing >= parting ? gap.spacing * th : 0.0f});
  std::vector<Advances> known(pieces.size(), nullptr);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].as_string()) known[k] = &piece_advances[k];
  }
  const std::span<const raw::PdfValue> all(pieces);
  for (const Run& run : runs) {
    show_run(scope, all.subspan(run.from, run.to - run.from), known.data() + run.from, run.trim);
  }
  return true;
}

// A TJ array is split only where each string's advances are known: the split positions a run
// by the measured end of the one before.
// The advances found here are kept for the runs the array splits into.
bool TextPass::splits(const ResourceScope& scope, std::span<const raw::PdfValue> items) {
  if (vertical_font(scope)) return false;
  // What the array before took beyond the room kept goes.
  for (size_t k = 0; item_rooms_large_ && k < std::min(item_rooms_used_, kKeptItemRooms); ++k) {
    if (item_room_[k].capacity() > kKeptItemAdvances) {
      std::vector<backend::GlyphAdvance>().swap(item_room_[k]);
    }
  }
  item_rooms_large_ = false;
  if (item_room_.size() > kKeptItemRooms) item_room_.resize(kKeptItemRooms);
  item_advances_.assign(items.size(), nullptr);
  if (item_room_.size() < items.size()) item_room_.resize(items.size());
  item_rooms_used_ = items.size();
  for (size_t k = 0; k < items.size(); ++k) {
    const auto bytes = items[k].as_string();
    if (!bytes) continue;
    if (!analyzer_.backend.glyph_advances_into(scope, state_.font, *bytes, item_room_[k])) {
      return false;
    }
    item_advances_[k] = &item_room_[k];
    if (item_room_[k].capacity() > kKeptItemAdvances) item_rooms_large_ = true;
  }
  return true;
}

void TextPass::suppress(uint8_t status) {
  const auto reason = status == 0 ? model::UnreadableFontReason::CompositeUnresolved
                                  : model::UnreadableFontReason::BinaryDensity;
  const std::string& name = state_.base_font.empty() || state_.base_font == "Unknown"
                                ? state_.font
                                : state_.base_font.str();
  const auto found = std::find_if(unreadable_.begin(), unreadable_.end(), [&](const auto& entry) {
    return entry.name == name && entry.reason == reason;
  });
  if (found != unreadable_.end()) {
    bump(found->runs);
  } else {
    unreadable_.push_back(model::UnreadableFont{name, reason, 1});
  }
  TAVLO_LOG_DEBUG(kTextPassLogTarget, "dropped an unreadable text run: {}",
                  backend::debug_text(static_cast<backend::TextSuppression>(status)));
  bump(suppressed_);
}

TextPass::ShownFont& TextPass::shown_font() {
  if (shown_font_.setting != font_settings_) {
    shown_font_ = ShownFont{font_settings_, std::nullopt, std::nullopt};
  }
  return shown_font_;
}

uint32_t TextPass::font_number(const ResourceScope& scope) {
  ShownFont& shown = shown_font();
  if (!shown.number) {
    auto found = fonts_.find(std::make_pair(scope.owner, state_.font));
    if (found == fonts_.end()) {
      const auto number = static_cast<uint32_t>(fonts_.size());
      found = fonts_.emplace(std::make_pair(scope.owner, state_.font), number).first;
    }
    shown.number = found->second;
  }
  return *shown.number;
}

bool TextPass::vertical_font(const ResourceScope& scope) {
  ShownFont& shown = shown_font();
  if (!shown.vertical) shown.vertical = analyzer_.backend.is_vertical_font(scope, state_.font);
  return *shown.vertical;
}

// The code of a glyph as one number, its bytes most significant first.
uint32_t code_value(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (const uint8_t b : bytes) value = value << 8 | b;
  return value;
}

void TextPass::show_run(const ResourceScope& scope, std::span<const raw::PdfValue> elements,
                        const Advances* known, float trim) {
  const backend::PdfBackend& backend = analyzer_.backend;
  const text_state::TextParams& p = state_.params;
  const float tfs = p.font_size;
  const float th = p.horizontal_scaling;
  const float tc = p.char_spacing;
  const float tw = p.word_spacing;
  const float ts = p.rise;
  const bool vertical = vertical_font(scope);

  std::string text;
  bool width_known = true;
  bool first_glyph_pending = true;
  bool string_seen = false;
  Point lead{0, 0};
  Point total{0, 0};
  Point shift{0, 0};
  float widest = 0.0f;

  const Matrix& tm = matrix_.text_matrix;
  // The text's x axis on the page: the way it advances, and how long a unit of it is there.
  const float dx = ctm_[0] * tm[0] + ctm_[2] * tm[1];
  const float dy = ctm_[1] * tm[0] + ctm_[3] * tm[1];
  const float font_size = tfs * std::sqrt(tm[2] * tm[2] + tm[3] * tm[3]) *
                          max_skip_nan(0.01f, std::sqrt(ctm_[2] * ctm_[2] + ctm_[3] * ctm_[3]));
  // Glyphs drawn again in place are read once: each glyph of known place is weighed against the
  // page's glyphs drawn before it, this run's own among them.
  RedrawnGlyphs::Glyph glyph;
  const size_t remembered = glyphs_.remembered();
  glyph.run = runs_++;
  glyph.font = font_number(scope);
  const uint16_t direction_key = run_direction_key(dx, dy, vertical);
  glyph.direction = direction_key;
  glyph.font_size = font_size;
  const float unit = std::sqrt(dx * dx + dy * dy);
  // How long a unit of the text's y axis is on the page, down which vertical writing advances;
  // found for the first glyph that needs it.
  float unit_up = -1.0f;
  const auto up = [&] {
    if (unit_up < 0.0f) {
      unit_up = std::hypot(ctm_[0] * tm[2] + ctm_[2] * tm[3], ctm_[1] * tm[2] + ctm_[3] * tm[3]);
    }
    return unit_up;
  };
  // The pen moves along the run's text x axis, or down its y axis in vertical writing. Where it
  // lies beyond the reach of the pens of all the run's glyphs before it, as it does at each
  // glyph of text that only moves on, the glyph copies none of them, and only its pen and code
  // are remembered. Elsewhere (the run's start, a pen gone back, a pen far out, or once it moved
  // across the axis) the glyph is placed on the page and weighed.
  const bool weigh = analyzer_.weigh_redrawn_glyphs;
  RedrawnGlyphs::PenReach pen_reach;
  if (weigh) {
    pen_reach = glyphs_.begin_run(
        RedrawnGlyphs::RunSpace{glyph.run, glyph.font, font_size, direction_key, &tm, &ctm_, ts},
        vertical);
  }
  constexpr float kNoPen = std::numeric_limits<float>::quiet_NaN();
  // The box of the pens of the run's glyphs remembered (and of others that moved on): along the
  // axis, and across it, where the pen stays at 0 until it moves across. A glyph whose pen lies
  // beyond the reach of the box along the axis copies none of them.
  float along_lo = std::numeric_limits<float>::infinity();
  float along_hi = -along_lo;
  float across_lo = 0.0f;
  float across_hi = 0.0f;
  // A glyph weighed and remembered takes its pen into the box.
  const auto remembered_at = [&](Point pen) {
    const float along = vertical ? pen.y : pen.x;
    const float across = vertical ? pen.x : pen.y;
    along_lo = std::min(along_lo, along);
    along_hi = std::max(along_hi, along);
    across_lo = std::min(across_lo, across);
    across_hi = std::max(across_hi, across);
    // The glyphs after one far out are weighed all.
    if (!(std::fabs(along) <= pen_reach.limit) || across != 0.0f) pen_reach.limit = kNoPen;
  };
  // Where the run's text starts when its first glyphs were copies, and whether any glyph was
  // read before.
  std::optional<Point> first_kept;
  bool copies_first = false;
  bool any_copies = false;
  bool read_any = false;
  // The codes of a string that are no copies, when some are.
  std::vector<uint8_t>& kept = run_kept_;
  kept.clear();
  // Whether a kern has put a space after the last glyph read: a kern that moves the pen to draw
  // a copy parts nothing (as in vertical writing, whose kern back to a copy reads as a gap).
  bool kern_space = false;
  // The run's first glyphs while they copy, in order, the glyphs of one run drawn before it:
  // they are read as nothing when they copy that run's last glyphs (the run goes on where the
  // other ended), and as themselves otherwise.
  std::vector<uint8_t>& pending = run_pending_;
  pending.clear();
  std::vector<PendingGlyph>& pending_glyphs = run_pending_glyphs_;
  pending_glyphs.clear();
  Point pending_from{0, 0};
  uint32_t pending_last = RedrawnGlyphs::kNoGlyph;
  // Settles the pending glyphs: whether they are read.
  const auto settle = [&] {
    if (pending_glyphs.empty()) return false;
    // Spaces alone stay: they part the words beside them, which copy nothing.
    const bool read = !glyphs_.ends_its_run(pending_last) ||
                      only_white_space(backend.decode_text(scope, state_.font, pending).first);
    if (read) {
      for (const auto& g : pending_glyphs) {
        if (glyphs_.remember_placed(g.glyph, g.pen.x, g.pen.y)) remembered_at(g.pen);
      }
      if (copies_first) first_kept = pending_from;
      read_any = true;
    } else {
      copies_first = true;
      any_copies = true;
    }
    pending_glyphs.clear();
    return read;
  };
  const auto read_codes = [&](std::span<const uint8_t> codes) {
    auto [decoded, status] = backend.decode_text(scope, state_.font, codes);
    if (status == 0 || status == 1) suppress(status);
    text += decoded;
    kern_space = false;
  };

  for (size_t index = 0; index < elements.size(); ++index) {
    const raw::PdfValue& element = elements[index];
    if (const auto n = element.as_number()) {
      const float d = (*n / -1000.0f) * tfs;
      const Point displacement = vertical ? Point{0, d} : Point{d * th, 0};
      if (!string_seen) {
        lead.x = lead.x + displacement.x;
        lead.y = lead.y + displacement.y;
      }
      if (!text.empty() && !ends_with_space(text)) {
        const char32_t last = last_character(text);
        if (!is_cjk_without_gaps(last)) {
          const float threshold = is_hangul(last) ? kHangulGapSpace : kGapSpace;
          if (-*n > threshold) {
            text.push_back(' ');
            kern_space = true;
          }
        }
      }
      if (width_known) {
        total.x = total.x + displacement.x;
        total.y = total.y + displacement.y;
      }
      continue;
    }
    const auto string = element.as_string();
    if (!string) continue;
    const std::span<const uint8_t> bytes(*string);
    Advances advances = nullptr;
    if (known != nullptr) {
      advances = known[index];
    } else if (backend.glyph_advances_into(scope, state_.font, bytes, measured_)) {
      advances = &measured_;
    }
    bool copies = false;
    bool weighed = false;
    kept.clear();
    if (!advances) {
      width_known = false;
    } else {
      if (first_glyph_pending && !advances->empty()) {
        const auto& first = advances->front();
        if (first.vertical) {
          shift = Point{-(*first.vertical)[0] / 1000.0f * tfs * th,
                        -(*first.vertical)[1] / 1000.0f * tfs};
        }
        first_glyph_pending = false;
      }
      size_t code_bytes = 0;
      for (const auto& a : *advances) {
        widest = max_skip_nan(widest, a.advance / 1000.0f * tfs * th);
        code_bytes += a.code_bytes;
      }
      if (width_known) {
        weighed = weigh && code_bytes == bytes.size();
        const uint8_t* code = bytes.data();
        for (const auto& a : *advances) {
          if (weighed) {
            const uint32_t value =
                a.code_bytes == 1 ? code[0] : code_value(std::span(code, a.code_bytes));
            // Its own advance on the page.
            const float own = a.vertical ? (*a.vertical)[2] / 1000.0f * tfs * up()
                                         : a.advance / 1000.0f * tfs * th * unit;
            const float along = vertical ? total.y : total.x;
            bool moved_on = false;
            if (read_any && along > along_hi + pen_reach.reach && along <= pen_reach.limit) {
              along_hi = along;
              along_lo = std::min(along_lo, along);
              moved_on = true;
            } else if (read_any && along < along_lo - pen_reach.reach &&
                       along >= -pen_reach.limit) {
              along_lo = along;
              along_hi = std::max(along_hi, along);
              moved_on = true;
            }
            if (moved_on) {
              // Read, as the glyphs after a run's start that copy nothing are.
              kern_space = false;
              glyphs_.remember_pen(total.x, total.y, value, a.code_bytes, own);
              if (copies) kept.insert(kept.end(), code, code + a.code_bytes);
            } else {
              const Point place = map_point(tm, ctm_, total.x, total.y + ts);
              glyph.code = value;
              glyph.code_bytes = a.code_bytes;
              glyph.x = place.x;
              glyph.y = place.y;
              glyph.advance = own;
              // Inside the run a glyph is a copy of any glyph it copies; from another run only
              // at the run's start (a row of spaces or a layer of scattered glyphs drawn first
              // may lie under any glyph of a line).
              const uint32_t next_pending =
                  read_any ? RedrawnGlyphs::kNoGlyph
                  : pending_glyphs.empty()
                      ? glyphs_.copied(glyph, false)
                      : (glyphs_.copies_next(pending_last, glyph) ? pending_last + 1
                                                                  : RedrawnGlyphs::kNoGlyph);
              // Until the string's first copy the string is read whole: the codes read before
              // it go into `kept` only then.
              const auto keep_codes_before = [&] {
                if (!copies) kept.insert(kept.end(), bytes.data(), code);
              };
              if (glyphs_.copied(glyph, true) != RedrawnGlyphs::kNoGlyph) {
                keep_codes_before();
                if (kern_space && kept.empty() && ends_with_space(text)) text.pop_back();
                kern_space = false;
                copies = true;
                any_copies = true;
              } else if (next_pending != RedrawnGlyphs::kNoGlyph) {
                keep_codes_before();
                if (pending_glyphs.empty()) pending_from = total;
                pending_glyphs.push_back(PendingGlyph{glyph, total});
                pending.insert(pending.end(), code, code + a.code_bytes);
                pending_last = next_pending;
                copies = true;
              } else {
                if (!pending_glyphs.empty() && settle()) {
                  kept.insert(kept.end(), pending.begin(), pending.end());
                }
                pending.clear();
                if (!read_any && copies_first) first_kept = total;
                read_any = true;
                kern_space = false;
                if (glyphs_.remember_placed(glyph, total.x, total.y)) remembered_at(total);
                if (copies) kept.insert(kept.end(), code, code + a.code_bytes);
              }
            }
            code += a.code_bytes;
          }
          const float sp = a.word_space ? tw : 0.0f;
          if (a.vertical) {
            total.y = total.y + ((*a.vertical)[2] / 1000.0f * tfs + tc + sp);
            if (!vertical) pen_reach.limit = kNoPen;
          } else {
            total.x = total.x + (a.advance / 1000.0f * tfs + tc + sp) * th;
            if (vertical) pen_reach.limit = kNoPen;
          }
        }
      }
    }
    string_seen = true;
    if (!weighed && !bytes.empty()) {
      // A string of glyphs not weighed ends the run's start.
      if (settle()) read_codes(pending);
      pending.clear();
      if (!read_any && copies_first) first_kept = total;
      read_any = true;
    }
    if (copies && kept.empty()) continue;
    read_codes(copies ? std::span<const uint8_t>(kept) : bytes);
  }
  if (settle()) read_codes(pending);
  if (weigh) {
    if (vertical) {
      glyphs_.end_run(across_lo, along_lo, across_hi, along_hi);
    } else {
      glyphs_.end_run(along_lo, across_lo, along_hi, across_hi);
    }
  }

  const Point start = first_kept.value_or(lead);
  const float tx0 = start.x + shift.x;
  const float ty0 = start.y + shift.y + ts;
  const Point origin = map_point(tm, ctm_, tx0, ty0);
  Point end = origin;
  float width = 0.0f;
  if (width_known) {
    end = vertical ? map_point(tm, ctm_, tx0 + widest, ty0)
                   : map_point(tm, ctm_, shift.x + total.x - trim, shift.y + total.y + ts);
    const float dx = end.x - origin.x;
    const float dy = end.y - origin.y;
    width = std::sqrt(dx * dx + dy * dy);
  }

  const float m = std::fabs(font_size);
  const float left = min_skip_nan(origin.x, end.x);
  const float right = max_skip_nan(origin.x, end.x);
  const float bottom = min_skip_nan(origin.y, end.y) - page_turn::kDescent * m;
  const float top = max_skip_nan(origin.y, end.y) + m;
  const clip::Bounds& c = clipper_.clip;
  const bool visible = c.x0 <= c.x1 && c.y0 <= c.y1 && bottom <= c.y1 && left <= c.x1 &&
                       right >= c.x0 && top >= c.y0;

  // Only what is read as text is drawn before a later glyph: a run clipped away, or of spaces
  // alone (at most the space between two words), copies nothing.
  if (!visible || only_white_space(text)) glyphs_.forget_since(remembered);
  if (visible && !text.empty()) {
    // The spaces left of a run whose glyphs were copies part nothing the copies did not.
    if (only_white_space(text)) {
      if (!any_copies) append_space_to_last(origin.y, origin.x, font_size, width_known, width);
    } else {
      const bool rotated = !(dx > 0.0f && std::fabs(dy) <= page_turn::kAxisSlope * dx);
      // The text's y axis: where the glyphs' tops face, and against which vertical writing
      // advances.
      const float ux = ctm_[0] * tm[2] + ctm_[2] * tm[3];
      const float uy = ctm_[1] * tm[2] + ctm_[3] * tm[3];
      const page_turn::RunDirection direction = vertical
                                                    ? page_turn::run_direction(-ux, -uy, dx, dy)
                                                    : page_turn::run_direction(dx, dy, ux, uy);
      // A column whose top is no number keeps its span's place should the page turn.
      const Point top = vertical ? map_point(tm, ctm_, lead.x, lead.y + ts) : origin;
      if (vertical && std::isfinite(top.x) && std::isfinite(top.y)) {
        page_turn::AlongRun along{spans_.size(), top.x, top.y, 0.0f, false, direction};
        if (width_known) {
          const Point past = map_point(tm, ctm_, total.x, total.y + ts);
          const float ax = past.x - top.x;
          const float ay = past.y - top.y;
          along.length = std::sqrt(ax * ax + ay * ay);
          along.length_known = std::isfinite(along.length);
        }
        vertical_runs_.push_back(along);
      }
      TextSpan span(std::move(text), state_.base_font, origin.x, origin.y, font_size);
      if (state_.bold) span.is_bold = true;
      if (state_.italic) span.is_italic = true;
      if (width_known) {
        span.width = width;
        span.width_known = true;
      }
      spans_.push_back(span);
      meta_.push_back(
          SpanMeta{p.render_mode == 3 || p.render_mode == 7, rotated, vertical, direction});
      directions_.push_back(direction_key);
    }
  }

  if (width_known) {
    Matrix& t = matrix_.text_matrix;
    t[4] = total.x * t[0] + total.y * t[2] + t[4];
    t[5] = total.x * t[1] + total.y * t[3] + t[5];
  }
}

// A whitespace-only run shows no text of its own: it only separates the previous span from what
// follows on the same baseline.
void TextPass::append_space_to_last(float y0, float x0, float font_size, bool width_known,
                                    float width) {
  if (spans_.empty()) return;
  const size_t i = spans_.size() - 1;
  const SpanView last = spans_.view(i);
  const float larger = max_skip_nan(font_size, last.font_size);
  if (!(std::fabs(last.y - y0) <= kSameBaseline * larger)) return;
  if (ends_with_space(last.text)) return;
  const float last_width = last.width;
  const float last_x = last.x;
  const float last_size = last.font_size;
  spans_.append_to_last(' ');
  if (last_width > 0.0f) {
    spans_.set_width(i, width_known ? max_skip_nan(last_width, x0 + width - last_x)
                                    : last_width + estimate_text_width(" ", last_size));
  }
}

TextPassResult TextPass::finish() {
  TextPassResult out;
  out.crop_box = crop_box_;
  out.image_rects = std::move(image_rects_);
  size_t visible = 0;
  size_t invisible = 0;
  size_t dropped = 0;
  size_t clamped = 0;
  uint32_t rotated = 0;
  size_t redrawn = 0;
  // Text drawn again over itself is read once, in every output alike: the copies go here, before
  // any of the page's counts or lines are taken from the spans.
  const std::vector<bool> again = redrawn_spans(spans_, directions_);
  std::vector<uint16_t>().swap(directions_);
  page_turn::DirectionCounts by_direction{};
  // The vertical runs that are kept, with the indices their spans move to.
  size_t kept_spans = 0;
  size_t next_vertical = 0;
  size_t kept_vertical = 0;
  // Kept spans move down in place over the dropped ones: the page's spans are never held twice.
  spans_.keep_if([&](size_t i) {
    const bool is_vertical =
        next_vertical < vertical_runs_.size() && vertical_runs_[next_vertical].span == i;
    if (is_vertical) ++next_vertical;
    if (again[i]) {
      ++redrawn;
      return false;
    }
    const SpanView span = spans_.view(i);
    if (!std::isfinite(span.x) || !std::isfinite(span.y) || !std::isfinite(span.width) ||
        !std::isfinite(span.font_size)) {
      ++dropped;
      return false;
    }
    bool cut = false;
    spans_.set_x(i, clamp_coordinate(span.x, cut));
    spans_.set_y(i, clamp_coordinate(span.y, cut));
    spans_.set_width(i, clamp_coordinate(span.width, cut));
    spans_.set_font_size(i, clamp_coordinate(span.font_size, cut));
    if (cut) ++clamped;
    const size_t weight = FontStatistics::weight_of(span.text);
    visible += weight;
    if (meta_[i].invisible) invisible += weight;
    if (meta_[i].rotated) bump(rotated);
    uint64_t& count = by_direction[static_cast<size_t>(meta_[i].direction)];
    count = weight > UINT64_MAX - count ? UINT64_MAX : count + weight;
    if (is_vertical) {
      page_turn::AlongRun& run = vertical_runs_[kept_vertical++];
      run = vertical_runs_[next_vertical - 1];
      run.span = kept_spans;
    }
    // The kept spans' records move down with them.
    meta_[kept_spans] = meta_[i];
    ++kept_spans;
    return true;
  });
  vertical_runs_.resize(kept_vertical);
  std::vector<page_turn::RunDirection> directions(spans_.size());
  for (size_t i = 0; i < spans_.size(); ++i) directions[i] = meta_[i].direction;
  page_turn::PagePlan plan = page_turn::plan_page(
      spans_, directions, vertical_runs_, crop_box_,
      page_turn::shown_turn(analyzer_.backend.page_rotation(page_)), by_direction);
  out.turn = plan.turn;
  out.part_turns = std::move(plan.part_turns);
  out.part_of = std::move(plan.part_of);
  if (!out.part_turns.empty()) {
    // Each part's runs of vertical writing are laid out down their column when it turns.
    for (const page_turn::AlongRun& run : vertical_runs_) {
      if (page_turn::turn_of(run.direction) == out.part_turns[out.part_of[run.span]]) {
        out.along.push_back(run);
      }
    }
  } else if (out.turn != 0) {
    // Only the runs that will read along the turned page's lines are laid out down their column.
    const auto main = static_cast<page_turn::RunDirection>(out.turn / 90);
    for (const page_turn::AlongRun& run : vertical_runs_) {
      if (run.direction == main) out.along.push_back(run);
    }
  }
  for (size_t i = 0; i < directions.size(); ++i) {
    if (meta_[i].vertical) directions[i] = page_turn::RunDirection::Other;
  }
  out.directions = std::move(directions);
  out.spans = std::move(spans_);
  if (dropped > 0) {
    TAVLO_LOG_DEBUG(kTextPassLogTarget,
                    "dropped {} text run(s) whose position, width or size is not a finite number",
                    dropped);
  }
  if (redrawn > 0) {
    TAVLO_LOG_DEBUG(kTextPassLogTarget,
                    "page {}: dropped {} text run(s) drawn again over the same text",
                    page_.to_string(), redrawn);
  }
  out.invisible_text_ratio =
      visible == 0 ? 0.0f : static_cast<float>(invisible) / static_cast<float>(visible);

  analyzer_.text_op_count = text_ops_;
  analyzer_.image_op_count = image_ops_;
  analyzer_.content_counted = true;
  analyzer_.rotated_text_runs = rotated;
  analyzer_.suppressed_text_runs =
      suppressed_ > SIZE_MAX - dropped ? SIZE_MAX : suppressed_ + dropped;
  analyzer_.unreadable_fonts = std::move(unreadable_);
  analyzer_.clamped_text_runs = clamped;
  if (clamped > 0) {
    TAVLO_LOG_WARN(kTextPassLogTarget,
                   "page {}: {} text run(s) placed or sized beyond {} units clamped to it",
                   page_.to_string(), clamped, limits::kMaxSpanCoordinate);
  }
  analyzer_.ignored_state_saves = saved_.ignored();
  if (saved_.ignored() > 0) {
    TAVLO_LOG_WARN(kTextPassLogTarget,
                   "page {}: {} \"q\" nested deeper than {} ignored with their \"Q\"",
                   page_.to_string(), saved_.ignored(), limits::kMaxSavedStateDepth);
  }
  return out;
}

}  // namespace

bool shows_text(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

bool paints_image(std::string_view op) { return op == "Do" || op == "BI"; }

FontNames LayoutAnalyzer::font_names(const ResourceScope& scope) const {
  FontNames names;
  auto listed = backend.page_fonts(scope);
  if (!listed) return names;  // no listed fonts: every Tf keeps its resource name
  for (auto& font : *listed) {
    names.insert_or_assign(std::move(font.resource_name),
                           FontInfo{std::move(font.base_font), font.bold, font.italic});
  }
  return names;
}

size_t count_text_shows(std::span<const raw::ContentOp> ops) {
  return static_cast<size_t>(std::count_if(
      ops.begin(), ops.end(), [](const raw::ContentOp& op) { return shows_text(op.op); }));
}

TextPassResult text_pass(LayoutAnalyzer& analyzer, std::span<const raw::ContentOp> ops,
                         ObjectId page) {
  PiecewiseTextPass pass(analyzer, page, count_text_shows(ops));
  pass.feed(ops);
  return pass.finish();
}

struct PiecewiseTextPass::State {
  TextPass pass;
};

PiecewiseTextPass::PiecewiseTextPass(LayoutAnalyzer& analyzer, ObjectId page, size_t shows) {
  state_ = std::make_unique<State>(
      State{TextPass(analyzer, page, clip::page_frame(analyzer.backend.crop_box(page)))});
  state_->pass.reserve(shows);
}

PiecewiseTextPass::~PiecewiseTextPass() = default;

void PiecewiseTextPass::feed(std::span<const raw::ContentOp> ops) { state_->pass.feed(ops); }

TextPassResult PiecewiseTextPass::finish() { return state_->pass.finish(); }

size_t PiecewiseTextPass::kept_array_room() const { return state_->pass.kept_array_room(); }

}  // namespace tavlo::parser::layout
