/*
 * Asks a model about an image and turns its JSON answer into an ImageUnderstanding.
 * understand_image builds the messages, has the client send them in JSON mode, parses the reply
 * text with read_understanding and hands the result to to_understanding, which moves it into the
 * types callers use. Parsing rests on read_tagged, used for the outer object and again for each
 * block: it settles the variant first, then calls back for each member. The helpers share one
 * Reader, whose cursor they advance in turn, and the first error ends the whole read.
 */
#include "morvel_shared/ai/image.h"

#include <fmt/format.h>

#include <utility>

#include "morvel_shared/base64.h"

namespace morvel_shared::ai::image {
namespace {

using json::Disclosure;
using json::Reader;
using json::ReadResult;

// A tagged object: the member that names its variant and the variants' names in order.
struct TagSpec {
  std::string_view tag;
  std::span<const std::string_view> names;
  bool index_ok = false;       // an unsigned integer also names the variant at that position
  std::string_view enum_name;  // as messages name the whole enumeration
};

// One variant's members; the first is the tag.
struct VariantShape {
  std::string_view name;
  std::span<const std::string_view> fields;
};

// Order matters in both lists: a name's position is the variant number that read_tag returns. It
// picks the entry in the matching table of variants below and is what the callers compare with 0,
// so names, shapes and those tests must change together.
constexpr std::string_view kKinds[] = {"structured", "description"};
constexpr std::string_view kTypes[] = {"paragraph", "table"};
// Only the block type may also be given as a number, where 0 is a paragraph and 1 a table. A
// numeric kind is an error.
constexpr TagSpec kKindTag{"kind", kKinds, false, "internally tagged enum UnderstandingDto"};
constexpr TagSpec kTypeTag{"type", kTypes, true, "internally tagged enum ContentBlockDto"};

// The tag takes position 0 in each list, so member callbacks see numbers from 1: in a table,
// header_rows is 1 and rows is 2.
constexpr std::string_view kStructuredFields[] = {"kind", "blocks"};
constexpr std::string_view kDescriptionFields[] = {"kind", "text"};
constexpr VariantShape kUnderstandingVariants[] = {
    {"struct variant UnderstandingDto::Structured", kStructuredFields},
    {"struct variant UnderstandingDto::Description", kDescriptionFields},
};
constexpr std::string_view kParagraphFields[] = {"type", "text"};
constexpr std::string_view kTableFields[] = {"type", "header_rows", "rows"};
constexpr VariantShape kBlockVariants[] = {
    {"struct variant ContentBlockDto::Paragraph", kParagraphFields},
    {"struct variant ContentBlockDto::Table", kTableFields},
};
constexpr std::string_view kCellFields[] = {"text", "rowspan", "colspan"};

ReadResult<std::string> required_string(Reader& reader, Disclosure disclosure) {
  // The reader takes null for an absent text; here a text is required.
  if (reader.peek() == 'n') return reader.invalid_type(disclosure, "a string");
  auto text = reader.optional_string(disclosure);
  if (!text) return std::move(text).error();
  // Null was ruled out above, so the optional inside the result holds a text.
  return std::move(**text);
}

ReadResult<uint8_t> read_u8(Reader& reader, Disclosure disclosure) {
  // The bound given to the reader is what makes the narrowing below lossless: 255 is accepted, and
  // 256 is already an error here.
  auto value = reader.unsigned_value(255, "u8", disclosure);
  if (!value) return std::move(value).error();
  return static_cast<uint8_t>(*value);
}

// Reads an array whose items can be of any kind. read_item is called with the cursor on an item
// and must leave it just behind, or next_element would look in the wrong place. An empty array
// gives an empty vector. Because the item reader may itself call read_sequence, nested arrays need
// no code of their own.
template <class T, class ReadItem>
ReadResult<std::vector<T>> read_sequence(Reader& reader, Disclosure disclosure,
                                         ReadItem&& read_item) {
  const int c = reader.peek();
  if (c != '[') {
    if (c < 0) return reader.error("EOF while parsing a value");
    return reader.invalid_type(disclosure, "a sequence");
  }
  if (auto entered = reader.enter(); !entered) return std::move(entered).error();
  std::vector<T> items;
  // Only the first element may come without a comma before it, which is what `first` passes on.
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) return items;
    ReadResult<T> item = read_item();
    if (!item) return std::move(item).error();
    items.push_back(std::move(*item));
  }
}

// The variant a tag value names: its name, exactly, or for some tags its position.
ReadResult<size_t> read_tag(Reader& reader, const TagSpec& spec) {
  const std::string names = json::expected_names(spec.names);
  const int c = reader.peek();
  if (c == '"') {
    auto name = reader.parse_string();
    if (!name) return std::move(name).error();
    // The comparison is exact, case included, so "Table" is an unknown variant although "table" is
    // known.
    for (size_t i = 0; i < spec.names.size(); ++i) {
      if (spec.names[i] == *name) return i;
    }
    return reader.error(fmt::format("unknown variant {}, expected {}", reader.named(*name), names));
  }
  if (c < 0) return reader.error("EOF while parsing a value");
  if (spec.index_ok && (c == '-' || (c >= '0' && c <= '9'))) {
    // The number is parsed on a copy, and the reader takes over the copy's position only once the
    // index is accepted. After a refusal the reader still stands before the number, so the type
    // error describes that value. With two names, 1 is accepted and 2 is refused.
    Reader look = reader;
    auto number = look.parse_number();
    if (!number) return std::move(number).error();
    if (number->kind == json::Number::Kind::Unsigned &&
        number->unsigned_value < spec.names.size()) {
      reader = look;
      return static_cast<size_t>(number->unsigned_value);
    }
    return reader.invalid_type(
        Disclosure::Full, fmt::format("variant index 0 <= i < {} ({})", spec.names.size(), names));
  }
  return reader.invalid_type(Disclosure::Full, fmt::format("variant identifier ({})", names));
}

// Looks through the object under the cursor for its tag, without reading the other members.
ReadResult<size_t> find_tag(Reader& probe, const TagSpec& spec) {
  // Works on a throwaway copy of the reader, so the caller's own cursor stays at the opening brace
  // for the second pass.
  if (auto entered = probe.enter(); !entered) return std::move(entered).error();
  std::optional<size_t> found;
  for (bool first = true;; first = false) {
    auto key = probe.next_key(first);
    if (!key) return std::move(key).error();
    if (!*key) break;
    if (auto colon = probe.object_colon(); !colon) return std::move(colon).error();
    // Skipping takes a value whole, nested objects included, so a member of the same name deeper
    // down is not mistaken for this object's tag.
    if (**key != spec.tag) {
      if (auto skipped = probe.skip_value(); !skipped) return std::move(skipped).error();
      continue;
    }
    // The search goes on to the closing brace even after the tag is found. A second tag is thus an
    // error even when it repeats the same value, and cannot silently change the variant.
    if (found) return probe.error(fmt::format("duplicate field `{}`", spec.tag));
    auto tag = read_tag(probe, spec);
    if (!tag) return std::move(tag).error();
    found = *tag;
  }
  if (!found) return probe.error(fmt::format("missing field `{}`", spec.tag));
  return *found;
}

// Reads a tagged object, written as an object with its tag anywhere among the members or as an
// array of the tag and then the variant's members in order; read_member(variant, field,
// disclosure) reads each member with the cursor on its value. Returns the variant; missing
// members are the caller's to check.
template <class ReadMember>
ReadResult<size_t> read_tagged(Reader& reader, const TagSpec& spec,
                               std::span<const VariantShape> variants, ReadMember&& read_member) {
  const int c = reader.peek();
  if (c == '{') {
    // The tag may come after the members whose meaning it decides, so a copy of the reader finds
    // it first and the members are read on a second pass.
    Reader probe = reader;
    auto variant = find_tag(probe, spec);
    if (!variant) return std::move(variant).error();
    // The variant number is below the count of names in the spec, so this index is valid as long
    // as the two tables have the same length and order.
    const VariantShape& shape = variants[*variant];
    const Reader::StructShape struct_shape{shape.name, shape.fields, /*skip_unknown_fields=*/true,
                                           /*short_array_ok=*/false};
    auto read = reader.read_struct(struct_shape, Disclosure::Full,
                                   [&](size_t field, Disclosure d) -> ReadResult<void> {
                                     // The probe has already decoded the tag, but the cursor must
                                     // still move past its value before the next member can be
                                     // read.
                                     if (field == 0) return reader.skip_value();
                                     return read_member(*variant, field, d);
                                   });
    if (!read) return std::move(read).error();
    return *variant;
  }
  if (c == '[') {
    if (auto entered = reader.enter(); !entered) return std::move(entered).error();
    // In the array form the tag has to come first, as in ["table", 1, []]. No second pass is
    // needed, because the variant is known before any member is reached.
    auto more = reader.next_element(true);
    if (!more) return std::move(more).error();
    if (!*more) return reader.error(fmt::format("invalid length 0, expected {}", spec.enum_name));
    auto variant = read_tag(reader, spec);
    if (!variant) return std::move(variant).error();
    const VariantShape& shape = variants[*variant];
    // Leaves the tag out of the count that messages show. For ["table", 1] the loop stops at field
    // 2 and reports length 1 where 2 elements were expected; a paragraph expects 1, which is why
    // the plural ending is conditional.
    const size_t members = shape.fields.size() - 1;
    for (size_t field = 1; field < shape.fields.size(); ++field) {
      more = reader.next_element(false);
      if (!more) return std::move(more).error();
      if (!*more) {
        return reader.error(fmt::format("invalid length {}, expected {} with {} element{}",
                                        field - 1, shape.name, members, members == 1 ? "" : "s"));
      }
      if (auto read = read_member(*variant, field, Disclosure::Full); !read) {
        return std::move(read).error();
      }
    }
    // All members of the variant have been read by now, so the array has to close here.
    if (auto closed = reader.end_array(); !closed) return std::move(closed).error();
    return *variant;
  }
  if (c < 0) return reader.error("EOF while parsing a value");
  return reader.invalid_type(Disclosure::Full, spec.enum_name);
}

ReadResult<TableCellDto> read_cell(Reader& reader) {
  // Held apart from the cell so that a missing text can be told from an empty one. The spans need
  // no such care: when left out, they keep the values a new TableCellDto starts with.
  std::optional<std::string> text;
  TableCellDto cell;
  const Reader::StructShape shape{"struct TableCellDto", kCellFields,
                                  /*skip_unknown_fields=*/true, /*short_array_ok=*/true};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t field, Disclosure d) {
    if (field == 0) {
      auto value = required_string(reader, d);
      if (!value) return ReadResult<void>(std::move(value).error());
      text = std::move(*value);
      return ReadResult<void>();
    }
    // What remains is field 1 or 2, both spans of the same range. They share one read, and the
    // conditional below picks the member to assign.
    auto span = read_u8(reader, d);
    if (!span) return ReadResult<void>(std::move(span).error());
    (field == 1 ? cell.rowspan : cell.colspan) = *span;
    return ReadResult<void>();
  });
  if (!read) return std::move(read).error();
  if (!text) return reader.error("missing field `text`");
  cell.text = std::move(*text);
  return cell;
}

ReadResult<ContentBlockDto> read_block(Reader& reader) {
  // These collect the members of both variants, but the callback fills only those of the variant
  // found. The checks after the read look at that variant's alone.
  std::optional<std::string> text;
  std::optional<uint8_t> header_rows;
  std::optional<std::vector<std::vector<TableCellDto>>> rows;
  auto variant = read_tagged(
      reader, kTypeTag, kBlockVariants,
      [&](size_t which, size_t field, Disclosure d) -> ReadResult<void> {
        // A paragraph has a single member besides its tag, so the field number need not be looked
        // at.
        if (which == 0) {
          auto value = required_string(reader, d);
          if (!value) return std::move(value).error();
          text = std::move(*value);
          return {};
        }
        if (field == 1) {
          auto value = read_u8(reader, d);
          if (!value) return std::move(value).error();
          header_rows = *value;
          return {};
        }
        // The outer call reads the rows and the inner one the cells of a row. [[a, b], [c]] gives
        // a row of two cells and a row of one, with the lengths kept as they were sent.
        auto value = read_sequence<std::vector<TableCellDto>>(reader, d, [&] {
          return read_sequence<TableCellDto>(reader, d, [&] { return read_cell(reader); });
        });
        if (!value) return std::move(value).error();
        rows = std::move(*value);
        return {};
      });
  if (!variant) return std::move(variant).error();
  if (*variant == 0) {
    if (!text) return reader.error("missing field `text`");
    return ContentBlockDto{ContentBlockDto::Paragraph{std::move(*text)}};
  }
  // The absence of header_rows is reported before that of rows, so a table lacking both names only
  // the first.
  if (!header_rows) return reader.error("missing field `header_rows`");
  if (!rows) return reader.error("missing field `rows`");
  return ContentBlockDto{ContentBlockDto::Table{*header_rows, std::move(*rows)}};
}

}  // namespace

Expected<UnderstandingDto, json::ReadError> read_understanding(std::string_view text,
                                                               size_t max_depth,
                                                               json::Quoting quoting) {
  Reader reader(text, max_depth, quoting);
  std::optional<std::vector<ContentBlockDto>> blocks;
  std::optional<std::string> description;
  auto variant = read_tagged(reader, kKindTag, kUnderstandingVariants,
                             [&](size_t which, size_t, Disclosure d) -> ReadResult<void> {
                               // Each kind has one member besides its tag, so the variant alone
                               // says how to read the value and the field number goes unnamed.
                               if (which == 0) {
                                 auto value = read_sequence<ContentBlockDto>(
                                     reader, d, [&] { return read_block(reader); });
                                 if (!value) return std::move(value).error();
                                 blocks = std::move(*value);
                                 return {};
                               }
                               auto value = required_string(reader, d);
                               if (!value) return std::move(value).error();
                               description = std::move(*value);
                               return {};
                             });
  if (!variant) return std::move(variant).error();
  UnderstandingDto dto;
  if (*variant == 0) {
    if (!blocks) return reader.error("missing field `blocks`");
    dto.value = UnderstandingDto::Structured{std::move(*blocks)};
  } else {
    if (!description) return reader.error("missing field `text`");
    dto.value = UnderstandingDto::Description{std::move(*description)};
  }
  // Comes after the checks for missing members, so an incomplete object is reported as such even
  // when more text follows it. A complete one with anything but white space behind it is refused.
  if (auto end = reader.end(); !end) return std::move(end).error();
  return dto;
}

// Takes the DTO by value so that its strings can be moved out instead of copied. Blocks, rows and
// cells keep their order, and nothing is checked or dropped on the way.
ImageUnderstanding to_understanding(UnderstandingDto dto) {
  if (auto* description = std::get_if<UnderstandingDto::Description>(&dto.value)) {
    return ImageUnderstanding{ImageUnderstanding::Description{std::move(description->text)}};
  }
  ImageUnderstanding::Structured structured;
  for (ContentBlockDto& block : std::get<UnderstandingDto::Structured>(dto.value).blocks) {
    if (auto* paragraph = std::get_if<ContentBlockDto::Paragraph>(&block.value)) {
      structured.blocks.push_back({ContentBlock::Paragraph{std::move(paragraph->text)}});
      continue;
    }
    auto& table = std::get<ContentBlockDto::Table>(block.value);
    ContentBlock::Table out;
    out.header_rows = table.header_rows;
    out.rows.reserve(table.rows.size());
    for (std::vector<TableCellDto>& row : table.rows) {
      // The reference stays valid while the row is filled, because no other row is added until the
      // next pass. The row and cell counts are known beforehand, so both vectors are reserved once
      // and do not regrow.
      std::vector<TableCell>& cells = out.rows.emplace_back();
      cells.reserve(row.size());
      for (TableCellDto& cell : row) {
        cells.push_back(TableCell{std::move(cell.text), cell.rowspan, cell.colspan});
      }
    }
    structured.blocks.push_back({std::move(out)});
  }
  return ImageUnderstanding{std::move(structured)};
}

std::string data_url(std::span<const uint8_t> image, std::string_view mime_type) {
  const std::string encoded = base64::encode(image);
  std::string url;
  // 5 is the length of "data:" and 8 that of ";base64,". For three bytes of image/png this makes 5
  // + 9 + 8 + 4 = 26 characters, so the appends below need no further allocation, which counts for
  // a large image.
  url.reserve(5 + mime_type.size() + 8 + encoded.size());
  url += "data:";
  url += mime_type;
  url += ";base64,";
  url += encoded;
  return url;
}

std::vector<http::ChatMessage> image_messages(std::span<const uint8_t> image,
                                              std::string_view mime_type,
                                              std::optional<std::string_view> text_before,
                                              std::optional<std::string_view> text_after) {
  // Produces two messages, the system prompt and the user's. The user's parts follow the order of
  // the source: text before, image, text after. That way the model meets the image where it stood.
  std::vector<http::ChatMessage> messages;
  messages.push_back(http::ChatMessage::text("system", kImagePrompt));
  http::ChatMessage user{"user", {}};
  // Only an absent text leaves its part out; one that is present but empty still adds the
  // introductory line. The image is added unconditionally, so the user message has at least one
  // part.
  if (text_before) {
    user.content.emplace_back(
        http::TextPart{fmt::format("Text immediately before the image:\n{}", *text_before)});
  }
  user.content.emplace_back(http::ImagePart{data_url(image, mime_type)});
  if (text_after) {
    user.content.emplace_back(
        http::TextPart{fmt::format("Text immediately after the image:\n{}", *text_after)});
  }
  messages.push_back(std::move(user));
  return messages;
}

Expected<ImageUnderstanding, error::Error> understand_image(
    const http::Client& client, const config::AiConfig& config, std::span<const uint8_t> image,
    std::string_view mime_type, std::optional<std::string_view> text_before,
    std::optional<std::string_view> text_after) {
  auto reply = client.call(config, image_messages(image, mime_type, text_before, text_after),
                           /*json_mode=*/true);
  // Errors from the client come back already masked with the key, so they are passed on unchanged.
  if (!reply) return std::move(reply).error();
  // The reply text is JSON carried inside a string of the envelope, so its nesting did not count
  // when the envelope was read. It gets a reader of its own here, held to the same depth.
  auto dto = read_understanding(*reply, client.limits().max_reply_depth,
                                http::reply_quoting(config.api_key));
  if (!dto) {
    // The client's retries are over by this point, so an answer of the wrong form fails the call
    // without being asked for again. The message may quote parts of the reply, hence the masking
    // here as well.
    return error::Error::schema(fmt::format("image understanding: {}", dto.error().message))
        .masked(config.api_key);
  }
  return to_understanding(std::move(*dto));
}

}  // namespace morvel_shared::ai::image
