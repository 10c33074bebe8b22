/*
 * Turns the document model into JSON text, compact or indented. One Writer is handed down a chain
 * of functions that follows the shape of the model, from the document through its pages and blocks
 * to paragraphs, table cells and inline items, and each function appends its part in a fixed key
 * order. A key must be followed at once by its value, and whoever opens an object or array closes
 * it. The functions return no status: the writer holds any error, and to_json_text looks at it
 * after the whole document has been written.
 */
#include "tavlo/render/json.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "morvel_shared/json/writer.h"
#include "morvel_shared/utf8.h"

namespace tavlo::render::json {
namespace {

using namespace tavlo::model;

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Moves day zero from 1970-01-01 to 0000-03-01. With years that begin in March, the leap day is
  // the last day of its year and needs no special case below. Day 0 becomes 719468, which ends up
  // as 1970-01-01.
  days += 719468;
  // An era is 400 years, or 146097 days. Integer division rounds toward zero, so a negative count
  // is lowered by 146096 first to round down: day -1 falls in era -1, not 0, and doe stays in 0 to
  // 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era alone: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give a year 400 that
  // the era does not have.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on hold 153 days (31, 30, 31, 30, 31), and this pattern repeats, so a
  // linear formula finds the month. For 1970-01-01 doy is 306, mp is 1532 / 153 = 10 and day is
  // 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February. Those two belong to the next
  // calendar year, which is why the year below gets one more for them.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Appends the time in UTC as "YYYY-MM-DDThh:mm:ss", then a fraction if there is one, then "Z". It
// adds to what the string already holds and clears nothing.
void append_datetime(std::string& out, const UtcDateTime& value) {
  int64_t days = value.unix_seconds / 86400;
  int64_t secs = value.unix_seconds % 86400;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder. Borrowing a
  // day puts it back in range: -1 becomes day -1 and second 86399, which is 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  uint32_t nanos = value.nanos;
  unsigned second = static_cast<unsigned>(secs % 60);
  // Nanoseconds past one second mark a leap second, shown as second 60.
  if (nanos >= 1'000'000'000u) {
    // Takes off the second that the mark stands for and keeps the fraction: at second 59,
    // 1'500'000'000 becomes second 60 with 500'000'000 nanoseconds. The remainder keeps even the
    // largest 32-bit value below one second, so the fraction never needs more than nine digits.
    nanos = (nanos - 1'000'000'000u) % 1'000'000'000u;
    second += 1;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  // Years of four digits are written plain. Others carry a sign, which counts toward the width of
  // five: -5 becomes "-0005" and 12345 becomes "+12345".
  if (year >= 0 && year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:+05}", year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", month, day, secs / 3600,
                 secs / 60 % 60, second);
  // The fraction takes the shortest of three, six or nine digits that loses nothing, and is left
  // out when zero: 120'000'000 gives ".120", 1'500'000 gives ".001500" and 1'500 gives
  // ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
    }
  }
  out += 'Z';
}

using Writer = morvel_shared::json::BasicWriter<morvel_shared::MallocText>;

// Dates are strings of digits and ASCII punctuation only, so the writer's string form writes them
// unchanged between quotes.
void write_datetime(Writer& w, const std::optional<UtcDateTime>& value) {
  // The caller has already written the key, so a missing date must still produce a value, here
  // null.
  if (value) {
    std::string text;
    append_datetime(text, *value);
    w.string(text);
  } else {
    w.null();
  }
}

// The names returned here and by the similar functions below are part of the output format, so
// changing one changes what readers of the JSON see. The switch has no default label, which lets a
// compiler warn about an enumerator without a case; a value outside the enumerators falls through
// to the last return.
std::string_view alignment_name(Alignment a) {
  switch (a) {
    case Alignment::Left:
      return "left";
    case Alignment::Center:
      return "center";
    case Alignment::Right:
      return "right";
    case Alignment::Justify:
      return "justify";
  }
  return "left";
}

std::string_view vertical_alignment_name(VerticalAlignment a) {
  switch (a) {
    case VerticalAlignment::Top:
      return "top";
    case VerticalAlignment::Middle:
      return "middle";
    case VerticalAlignment::Bottom:
      return "bottom";
  }
  return "top";
}

std::string_view number_style_name(NumberStyle s) {
  switch (s) {
    case NumberStyle::Decimal:
      return "decimal";
    case NumberStyle::LowerAlpha:
      return "loweralpha";
    case NumberStyle::UpperAlpha:
      return "upperalpha";
    case NumberStyle::LowerRoman:
      return "lowerroman";
    case NumberStyle::UpperRoman:
      return "upperroman";
  }
  return "decimal";
}

std::string_view resource_type_name(ResourceType t) {
  switch (t) {
    case ResourceType::Image:
      return "image";
    case ResourceType::Font:
      return "font";
    case ResourceType::Attachment:
      return "attachment";
    case ResourceType::Other:
      return "other";
  }
  return "other";
}

// Unlike the other names, these are written with capitals, as are the keys that write_field_value
// uses.
std::string_view field_type_name(FieldType t) {
  switch (t) {
    case FieldType::Text:
      return "Text";
    case FieldType::Checkbox:
      return "Checkbox";
    case FieldType::RadioButton:
      return "RadioButton";
    case FieldType::Dropdown:
      return "Dropdown";
    case FieldType::ListBox:
      return "ListBox";
    case FieldType::PushButton:
      return "PushButton";
    case FieldType::Signature:
      return "Signature";
  }
  return "Text";
}

std::string_view unreadable_reason_name(UnreadableFontReason r) {
  switch (r) {
    case UnreadableFontReason::CompositeUnresolved:
      return "composite_unresolved";
    case UnreadableFontReason::BinaryDensity:
      return "binary_density";
  }
  return "composite_unresolved";
}

// Every key is written whether or not the document has a value for it, so the object has the same
// twelve keys for each document.
void write_metadata(Writer& w, const Metadata& m) {
  w.begin_object();
  w.key("title");
  w.optional_string(m.title);
  w.key("author");
  w.optional_string(m.author);
  w.key("subject");
  w.optional_string(m.subject);
  w.key("keywords");
  w.optional_string(m.keywords);
  w.key("creator");
  w.optional_string(m.creator);
  w.key("producer");
  w.optional_string(m.producer);
  w.key("created");
  write_datetime(w, m.created);
  w.key("modified");
  write_datetime(w, m.modified);
  w.key("pdf_version");
  w.string(m.pdf_version);
  w.key("page_count");
  w.uint(m.page_count);
  w.key("encrypted");
  w.boolean(m.encrypted);
  w.key("tagged");
  w.boolean(m.tagged);
  w.end_object();
}

// The outline reader stops at level 64, so the recursion depth is bounded by the model it reads.
void write_outline_item(Writer& w, const OutlineItem& item) {
  w.begin_object();
  w.key("title");
  w.string(item.title);
  w.key("page");
  w.optional_uint(item.page);
  w.key("level");
  w.uint(item.level);
  w.key("children");
  w.begin_array();
  // Children are written inside their parent, in order and to their full depth. An item without
  // children ends the recursion and still gets an empty array.
  for (const OutlineItem& child : item.children) write_outline_item(w, child);
  w.end_array();
  w.end_object();
}

void write_text_style(Writer& w, const TextStyle& s) {
  w.begin_object();
  w.key("bold");
  w.boolean(s.bold);
  w.key("italic");
  w.boolean(s.italic);
  w.key("underline");
  w.boolean(s.underline);
  w.key("strikethrough");
  w.boolean(s.strikethrough);
  w.key("superscript");
  w.boolean(s.superscript);
  w.key("subscript");
  w.boolean(s.subscript);
  w.key("font_name");
  w.optional_string(s.font_name);
  w.key("font_size");
  w.optional_f32(s.font_size);
  w.key("color");
  w.optional_string(s.color);
  w.key("background_color");
  w.optional_string(s.background_color);
  w.end_object();
}

// The "type" value tells a reader which other keys follow; a line break has none. The last branch
// is reached by elimination, and std::get throws there if the variant holds something other than
// an InlineImage, so a new kind of item needs its own branch before it.
void write_inline(Writer& w, const InlineContent& item) {
  w.begin_object();
  w.key("type");
  if (const auto* run = std::get_if<TextRun>(&item.value)) {
    w.string("text");
    w.key("text");
    w.string(run->text);
    w.key("style");
    write_text_style(w, run->style);
  } else if (std::holds_alternative<LineBreak>(item.value)) {
    w.string("line_break");
  } else if (const auto* link = std::get_if<Link>(&item.value)) {
    w.string("link");
    w.key("text");
    w.string(link->text);
    w.key("url");
    w.string(link->url);
    w.key("title");
    w.optional_string(link->title);
  } else {
    const auto& image = std::get<InlineImage>(item.value);
    w.string("image");
    w.key("resource_id");
    w.string(image.resource_id);
    w.key("alt_text");
    w.optional_string(image.alt_text);
  }
  w.end_object();
}

// The style is an object of its own inside the list object, with its own "type": an ordered list
// adds its start and number style, an unordered one its marker.
void write_list_info(Writer& w, const ListInfo& info) {
  w.begin_object();
  w.key("style");
  w.begin_object();
  w.key("type");
  if (const auto* ordered = std::get_if<OrderedList>(&info.style)) {
    w.string("ordered");
    w.key("start");
    w.uint(ordered->start);
    w.key("number_style");
    w.string(number_style_name(ordered->number_style));
  } else {
    w.string("unordered");
    w.key("marker");
    // The marker is encoded as UTF-8 first, because the writer's string form takes text.
    w.string(morvel_shared::utf8::encode(std::get<UnorderedList>(info.style).marker));
  }
  w.end_object();
  w.key("level");
  w.uint(info.level);
  w.key("item_number");
  w.optional_uint(info.item_number);
  w.end_object();
}

void write_paragraph_style(Writer& w, const ParagraphStyle& s) {
  w.begin_object();
  w.key("heading_level");
  w.optional_uint(s.heading_level);
  w.key("alignment");
  w.string(alignment_name(s.alignment));
  w.key("indent_level");
  w.uint(s.indent_level);
  w.key("list_info");
  // The key is already out, so a paragraph outside a list needs an explicit null here.
  if (s.list_info) {
    write_list_info(w, *s.list_info);
  } else {
    w.null();
  }
  w.key("line_spacing");
  w.optional_f32(s.line_spacing);
  w.key("space_before");
  w.optional_f32(s.space_before);
  w.key("space_after");
  w.optional_f32(s.space_after);
  w.key("first_line_indent");
  w.optional_f32(s.first_line_indent);
  w.end_object();
}

// The two keys of a paragraph, written into an object the caller has opened.
void write_paragraph_members(Writer& w, const Paragraph& p) {
  w.key("content");
  w.begin_array();
  for (const InlineContent& item : p.content) write_inline(w, item);
  w.end_array();
  w.key("style");
  write_paragraph_style(w, p.style);
}

void write_cell(Writer& w, const TableCell& cell) {
  w.begin_object();
  w.key("content");
  w.begin_array();
  for (const Paragraph& p : cell.content) {
    // Paragraphs in a cell have just the two keys "content" and "style". The "type" key is added
    // by write_block, since a cell holds nothing but paragraphs and needs no tag to tell them
    // apart.
    w.begin_object();
    write_paragraph_members(w, p);
    w.end_object();
  }
  w.end_array();
  w.key("rowspan");
  w.uint(cell.rowspan);
  w.key("colspan");
  w.uint(cell.colspan);
  w.key("alignment");
  w.string(alignment_name(cell.alignment));
  w.key("vertical_alignment");
  w.string(vertical_alignment_name(cell.vertical_alignment));
  w.end_object();
}

// Like write_paragraph_members, writes into an object that the caller has opened: write_block has
// put the "type" key there and closes the object afterwards.
void write_table_members(Writer& w, const Table& t) {
  w.key("rows");
  w.begin_array();
  for (const TableRow& row : t.rows) {
    w.begin_object();
    w.key("cells");
    w.begin_array();
    for (const TableCell& cell : row.cells) write_cell(w, cell);
    w.end_array();
    w.key("is_header");
    w.boolean(row.is_header);
    w.end_object();
  }
  w.end_array();
  w.key("header_rows");
  w.uint(t.header_rows);
  w.key("column_widths");
  // Null says that no widths are known, which a reader can tell from an empty array.
  if (t.column_widths) {
    w.begin_array();
    for (float width : *t.column_widths) w.f32(width);
    w.end_array();
  } else {
    w.null();
  }
  w.key("caption");
  w.optional_string(t.caption);
}

// Each block becomes one object whose "type" comes first. Rules, page breaks and section breaks
// consist of that key alone.
void write_block(Writer& w, const Block& block) {
  w.begin_object();
  w.key("type");
  std::visit(
      [&w](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          w.string("paragraph");
          write_paragraph_members(w, b);
        } else if constexpr (std::is_same_v<T, Table>) {
          w.string("table");
          write_table_members(w, b);
        } else if constexpr (std::is_same_v<T, ImageBlock>) {
          w.string("image");
          w.key("resource_id");
          w.string(b.resource_id);
          w.key("alt_text");
          w.optional_string(b.alt_text);
          w.key("width");
          w.optional_f32(b.width);
          w.key("height");
          w.optional_f32(b.height);
          w.key("x");
          w.optional_f32(b.x);
          w.key("y");
          w.optional_f32(b.y);
        } else if constexpr (std::is_same_v<T, HorizontalRule>) {
          w.string("horizontal_rule");
        } else if constexpr (std::is_same_v<T, PageBreak>) {
          w.string("page_break");
        } else if constexpr (std::is_same_v<T, SectionBreak>) {
          w.string("section_break");
        } else {
          // Stops the build when the block variant gains a type that has no branch above, rather
          // than letting it be written as raw.
          static_assert(std::is_same_v<T, RawBlock>);
          w.string("raw");
          w.key("content");
          w.string(b.content);
        }
      },
      block.value);
  w.end_object();
}

void write_resource(Writer& w, const Resource& r) {
  w.begin_object();
  w.key("mime_type");
  w.string(r.mime_type);
  w.key("resource_type");
  w.string(resource_type_name(r.resource_type));
  w.key("filename");
  w.optional_string(r.filename);
  w.key("width");
  w.optional_uint(r.width);
  w.key("height");
  w.optional_uint(r.height);
  w.key("color_space");
  w.optional_string(r.color_space);
  w.key("bits_per_component");
  w.optional_uint(r.bits_per_component);
  // The page is left out when unset, while the other optional values of a resource keep their key.
  if (r.page) {
    w.key("page");
    w.uint(*r.page);
  }
  w.end_object();
}

// Some keys appear on every page and others only when they have something to report: images,
// unreadable fonts, the suppressed OCR flag, the coverage and the values written through counter.
// A reader has to take a missing one as empty, false or zero.
void write_page(Writer& w, const Page& p, const margins::PageNumbers* page_numbers) {
  // One flag per element, true for a block that is a page number and is not to be written. Without
  // page_numbers the list is empty and the whole page is kept.
  const std::vector<bool> left_out =
      page_numbers != nullptr ? page_numbers->page_number_blocks(p) : std::vector<bool>();
  w.begin_object();
  w.key("number");
  w.uint(p.number);
  w.key("width");
  w.f32(p.width);
  w.key("height");
  w.f32(p.height);
  w.key("elements");
  w.begin_array();
  for (size_t i = 0; i < p.elements.size(); ++i) {
    // The size check comes first, so an element beyond the end of the flags, or any element when
    // there are none, is written.
    if (i < left_out.size() && left_out[i]) continue;
    write_block(w, p.elements[i]);
  }
  w.end_array();
  w.key("rotation");
  w.uint(p.rotation);
  if (!p.images.empty()) {
    w.key("images");
    w.begin_array();
    for (const auto& [id, resource] : p.images) {
      // Each image is a pair [id, resource] in an array, not a member of an object keyed by id, so
      // the order of the model is kept.
      w.begin_array();
      w.string(id);
      write_resource(w, resource);
      w.end_array();
    }
    w.end_array();
  }
  if (p.ocr_text_suppressed) {
    w.key("ocr_text_suppressed");
    w.boolean(true);
  }
  w.key("suppressed_text_runs");
  w.uint(p.suppressed_text_runs);
  if (!p.unreadable_fonts.empty()) {
    w.key("unreadable_fonts");
    w.begin_array();
    for (const UnreadableFont& font : p.unreadable_fonts) {
      w.begin_object();
      w.key("name");
      w.string(font.name);
      w.key("reason");
      w.string(unreadable_reason_name(font.reason));
      w.key("runs");
      w.uint(font.runs);
      w.end_object();
    }
    w.end_array();
  }
  w.key("undecodable_content_streams");
  w.uint(p.undecodable_content_streams);
  // Writes key and value together or neither. Counts that must show even when zero, such as
  // suppressed_text_runs, call the writer directly instead.
  const auto counter = [&w](std::string_view name, uint64_t value) {
    if (value == 0) return;
    w.key(name);
    w.uint(value);
  };
  counter("text_op_count", p.text_op_count);
  counter("image_op_count", p.image_op_count);
  counter("form_op_count", p.form_op_count);
  w.key("unsupported_image_count");
  w.uint(p.unsupported_image_count);
  // Zero of either sign is left out; NaN compares unequal to zero and is written (as null).
  if (p.image_coverage != 0.0f) {
    w.key("image_coverage");
    w.f32(p.image_coverage);
  }
  counter("rotated_text_runs", p.rotated_text_runs);
  counter("ruled_grids", p.ruled_grids);
  counter("ruled_tables", p.ruled_tables);
  counter("reading_regions", p.reading_regions);
  counter("column_count", p.column_count);
  counter("ambiguous_layout_regions", p.ambiguous_layout_regions);
  w.end_object();
}

// Used for the "extraction_quality" object of a document and for quality_to_json, so a key added
// or renamed here changes both outputs.
void write_quality(Writer& w, const ExtractionQuality& q) {
  w.begin_object();
  w.key("char_count");
  w.uint(q.char_count);
  w.key("word_count");
  w.uint(q.word_count);
  w.key("replacement_char_count");
  w.uint(q.replacement_char_count);
  w.key("encrypted");
  w.boolean(q.encrypted);
  w.key("is_scan_pdf");
  w.boolean(q.is_scan_pdf);
  w.key("suppressed_ocr_pages");
  w.uint(q.suppressed_ocr_pages);
  w.key("suppressed_text_runs");
  w.uint(q.suppressed_text_runs);
  w.key("undecodable_content_streams");
  w.uint(q.undecodable_content_streams);
  w.key("pages_incomplete");
  w.boolean(q.pages_incomplete);
  w.key("declared_page_count");
  w.optional_uint(q.declared_page_count);
  w.key("unresolved_page_nodes");
  w.uint(q.unresolved_page_nodes);
  w.key("skipped_object_count");
  w.uint(q.skipped_object_count);
  w.key("unsupported_image_count");
  w.uint(q.unsupported_image_count);
  w.key("ai_fallback_count");
  w.uint(q.ai_fallback_count);
  w.end_object();
}

// The value is an object with a single key that names its kind, such as {"Boolean":true} or
// {"Choices":["a","b"]}; no value is null. Both the current and the default value of a form field
// are written this way.
void write_field_value(Writer& w, const std::optional<FieldValue>& value) {
  if (!value) {
    w.null();
    return;
  }
  w.begin_object();
  if (const auto* text = std::get_if<FieldText>(&*value)) {
    w.key("Text");
    w.string(text->text);
  } else if (const auto* state = std::get_if<FieldBoolean>(&*value)) {
    w.key("Boolean");
    w.boolean(state->value);
  } else if (const auto* choice = std::get_if<FieldChoice>(&*value)) {
    w.key("Choice");
    w.string(choice->choice);
  } else {
    w.key("Choices");
    w.begin_array();
    for (const std::string& c : std::get<FieldChoices>(*value).choices) w.string(c);
    w.end_array();
  }
  w.end_object();
}

// The top-level object. page_numbers may be null and is handed on to each page unchanged; it
// affects which blocks are written there and nothing else.
void write_document(Writer& w, const Document& d, const margins::PageNumbers* page_numbers) {
  w.begin_object();
  w.key("metadata");
  write_metadata(w, d.metadata);
  w.key("pages");
  w.begin_array();
  for (const Page& page : d.pages) write_page(w, page, page_numbers);
  w.end_array();
  w.key("outline");
  // A document without an outline gets null, while one whose outline is empty gets an object with
  // an empty "items" array.
  if (d.outline) {
    w.begin_object();
    w.key("items");
    w.begin_array();
    for (const OutlineItem& item : d.outline->items) write_outline_item(w, item);
    w.end_array();
    w.end_object();
  } else {
    w.null();
  }
  w.key("extraction_quality");
  write_quality(w, d.extraction_quality);
  w.key("form_fields");
  w.begin_array();
  for (const FormField& field : d.form_fields) {
    w.begin_object();
    w.key("name");
    w.string(field.name);
    w.key("field_type");
    w.string(field_type_name(field.field_type));
    w.key("value");
    write_field_value(w, field.value);
    w.key("default_value");
    write_field_value(w, field.default_value);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Upper-end guess of the output size: the texts plus a generous constant per record.
size_t estimate_size(const Document& d, bool compact) {
  // The result only sizes the first reservation and bounds nothing; metadata and outline items are
  // not counted. One page holding one paragraph with a single run of 10 bytes makes 2 + 1 + 4 = 7
  // records, so 1024 + 10 + 7 * 128 = 1930 bytes compact, or 3274 indented.
  size_t bytes = 1024;
  size_t records = 0;
  const auto paragraph = [&](const Paragraph& p) {
    records += 2 + p.content.size() * 2;
    for (const InlineContent& item : p.content) {
      if (const auto* run = std::get_if<TextRun>(&item.value)) bytes += run->text.size();
      if (const auto* link = std::get_if<Link>(&item.value)) {
        bytes += link->text.size() + link->url.size();
      }
    }
  };
  for (const Page& page : d.pages) {
    records += 2 + page.images.size() + page.unreadable_fonts.size();
    for (const Block& block : page.elements) {
      records += 1;
      if (const auto* p = std::get_if<Paragraph>(&block.value)) paragraph(*p);
      if (const auto* t = std::get_if<Table>(&block.value)) {
        for (const TableRow& row : t->rows) {
          records += 1;
          for (const TableCell& cell : row.cells) {
            records += 1;
            for (const Paragraph& p : cell.content) paragraph(p);
          }
        }
      }
      if (const auto* raw = std::get_if<RawBlock>(&block.value)) bytes += raw->content.size();
    }
  }
  records += d.form_fields.size();
  // About 120 bytes of keys and values per record compact; pretty adds indentation.
  bytes += records * (compact ? 128 : 320);
  return bytes;
}

}  // namespace

Result<morvel_shared::MallocText> to_json_text(const Document& document, bool compact,
                                               const margins::PageNumbers* page_numbers) {
  morvel_shared::MallocText out;
  // Growing a text of many megabytes by doubling costs more than writing it; one rough walk over
  // the model sizes it up front. Reserving does not touch the memory, so overestimating is cheap.
  out.reserve(estimate_size(document, compact));
  Writer writer(out, compact);
  write_document(writer, document, page_numbers);
  // A single check is enough because the error stays with the writer while the rest is written. On
  // an error the text written so far is dropped and the caller gets the message alone.
  if (writer.error()) {
    return Error::rendering(fmt::format("JSON serialization error: {}", *writer.error()));
  }
  return out;
}

// The same text as to_json_text, as a std::string. It is copied, so both texts are in memory for a
// moment; a caller with a large document can avoid that by using to_json_text directly.
Result<std::string> to_json(const Document& document, bool compact) {
  TAVLO_TRY_ASSIGN(const morvel_shared::MallocText text, to_json_text(document, compact));
  return std::string(text.view());
}

// The quality object on its own, always compact, with the same keys and order as inside a full
// document.
std::string quality_to_json(const ExtractionQuality& quality) {
  morvel_shared::MallocText out;
  Writer writer(out, /*compact=*/true);
  write_quality(writer, quality);
  return std::string(out.view());
}

std::string format_f32(float value) { return morvel_shared::json::format_f32(value); }

// The same form that dates have in the JSON, without the quotes.
std::string format_datetime(const UtcDateTime& value) {
  std::string out;
  append_datetime(out, value);
  return out;
}

}  // namespace tavlo::render::json
