// Positioned text: the unit the layout and table code works on, and the width estimate used
// wherever no glyph advances are at hand.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tavlo::parser::layout {

// A font's name, shared by every span shown in that font: a page of many short spans then holds
// each name once, and reads its style words once, instead of once per span. A span holds it as
// one pointer to a counted name, which copies count atomically, as a shared_ptr's would.
class FontName {
 public:
  FontName() = default;
  FontName(std::string name);  // NOLINT(google-explicit-constructor): a name is a FontName
  FontName(const char* name)
      : FontName(std::string(name)) {}  // NOLINT(google-explicit-constructor)
  FontName(const FontName& other) noexcept : shared_(other.shared_) {
    if (shared_ != nullptr) shared_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  FontName(FontName&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  FontName& operator=(const FontName& other) noexcept {
    FontName copy(other);
    std::swap(shared_, copy.shared_);
    return *this;
  }
  FontName& operator=(FontName&& other) noexcept {
    FontName taken(std::move(other));
    std::swap(shared_, taken.shared_);
    return *this;
  }
  ~FontName() {
    if (shared_ != nullptr && shared_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete shared_;
    }
  }

  const std::string& str() const;
  bool empty() const { return str().empty(); }
  // The style words of the name (see font_name_is_bold and font_name_is_italic).
  bool has_bold_word() const { return shared_ != nullptr && shared_->bold; }
  bool has_italic_word() const { return shared_ != nullptr && shared_->italic; }

  bool operator==(const FontName& o) const { return shared_ == o.shared_ || str() == o.str(); }
  bool operator==(std::string_view o) const { return str() == o; }
  bool operator==(const std::string& o) const { return str() == o; }
  bool operator==(const char* o) const { return str() == o; }

 private:
  struct Shared {
    std::atomic<size_t> refs{1};
    std::string name;
    bool bold = false;
    bool italic = false;
  };
  Shared* shared_ = nullptr;
};

// One run of characters shown by the page's content, placed on its baseline in page space, moved
// to the crop box's lower-left corner where that lies far from the origin (clip::page_frame).
struct TextSpan {
  // The characters in shown order; may hold spaces inserted for wide gaps in a TJ array.
  std::string text;
  // Base font name of the font in use, or its resource name when the page does not list it.
  FontName font_name;
  // Page-space origin of the run (start of its baseline), y growing upwards.
  float x = 0;
  float y = 0;
  // Distance from the origin to the end of the run's advance; 0 when not measured.
  float width = 0;
  // Effective size in page space; keeps the sign of the Tf size.
  float font_size = 0;
  // `width` came from glyph advances. Later stages may store an estimate in `width` and leave
  // this false, so this flag, not a non-zero width, tells a measured width.
  bool width_known = false;
  bool is_bold = false;
  bool is_italic = false;
  // The run's glyphs run across the lines of the frame it is read in (a word set up or down a page
  // read upright, an upright page number beside a sideways table): a label, placed by the size
  // its glyphs take across those lines (page_turn::stand_turned_runs), and a word of its own
  // beside a word of those lines.
  bool turned = false;
  // The run is set in another direction than the lines of the frame it is read in (turned, or
  // upside down): a label of what it stands in or beside. Standing in the margin beside a line,
  // it reads as a line of its own, beside the block that line is in.
  bool label = false;

  TextSpan() = default;
  // Width unmeasured; bold and italic from the words of the font name.
  TextSpan(std::string text, FontName font_name, float x, float y, float font_size);

  bool operator==(const TextSpan&) const = default;
};

// Style words of a font name: plain substrings of the fully lower-cased name, no word
// boundaries ("Blackadder" is bold, "Demi" is neither).
bool font_name_is_bold(std::string_view font_name);
bool font_name_is_italic(std::string_view font_name);

// Characters that take a full em in the width estimate: CJK ideographs (the unified block and
// extensions A to F), CJK symbols and punctuation, kana and the Hangul blocks. Full-width forms
// (U+FF00-FFEF) and compatibility ideographs are not among them.
bool is_wide_for_width_estimate(char32_t c);

// Em width of one character in the estimate: 1.0 wide, 0.25 other white space, 0.5 otherwise.
float estimated_em_width(char32_t c);

// font_size times the sum of the em widths of the text's characters; no absolute value is
// taken, so a negative size gives a negative estimate.
float estimate_text_width(std::string_view text, float font_size);

}  // namespace tavlo::parser::layout
