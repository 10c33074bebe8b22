// Image understanding: the chat-completions endpoint reads one image and answers either with the
// document content it shows (paragraphs and tables with their true row and column spans) or with
// a description. The answer is one JSON object read against a fixed schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "morvel_shared/ai/error.h"
#include "morvel_shared/ai/http.h"
#include "morvel_shared/expected.h"
#include "morvel_shared/json/reader.h"

namespace morvel_shared::ai::image {

// One cell of a table read from an image. Nothing checks that the spans fit the table.
struct TableCell {
  std::string text;
  uint8_t rowspan = 1;
  uint8_t colspan = 1;
  bool operator==(const TableCell&) const = default;
};

// One block of a structured reading.
struct ContentBlock {
  struct Paragraph {
    std::string text;
    bool operator==(const Paragraph&) const = default;
  };
  struct Table {
    uint8_t header_rows = 0;                   // how many leading rows are header rows
    std::vector<std::vector<TableCell>> rows;  // rows may differ in length
    bool operator==(const Table&) const = default;
  };
  using Value = std::variant<Paragraph, Table>;
  Value value;
  bool operator==(const ContentBlock&) const = default;
};

// The reading of one image.
struct ImageUnderstanding {
  struct Structured {
    std::vector<ContentBlock> blocks;  // possibly empty
    bool operator==(const Structured&) const = default;
  };
  struct Description {
    std::string text;
    bool operator==(const Description&) const = default;
  };
  using Value = std::variant<Structured, Description>;
  Value value;
  bool operator==(const ImageUnderstanding&) const = default;
};

// The reply as the model writes it, before conversion.
struct TableCellDto {
  std::string text;
  uint8_t rowspan = 1;
  uint8_t colspan = 1;
};
struct ContentBlockDto {
  struct Paragraph {
    std::string text;
  };
  struct Table {
    uint8_t header_rows = 0;
    std::vector<std::vector<TableCellDto>> rows;
  };
  std::variant<Paragraph, Table> value;
};
struct UnderstandingDto {
  struct Structured {
    std::vector<ContentBlockDto> blocks;
  };
  struct Description {
    std::string text;
  };
  std::variant<Structured, Description> value;
};

// The twelve-line instruction sent as the system message.
inline constexpr std::string_view kImagePrompt =
    "You are given one image. First decide: is it primarily a scan of a text or table document, "
    "or a general image (a photo, chart, or diagram)? Then respond with exactly one JSON object "
    "and nothing else.\n"
    "\n"
    "If it is a document scan, respond with:\n"
    "{\"kind\":\"structured\",\"blocks\":[\n"
    "{\"type\":\"paragraph\",\"text\":\"...\"},\n"
    "{\"type\":\"table\",\"header_rows\":1,\"rows\":[[{\"text\":\"...\",\"rowspan\":1,"
    "\"colspan\":1}]]}\n"
    "]}\n"
    "Preserve reading order, heading levels as plain text, and \u2014 this is the point of asking "
    "for JSON instead of markdown \u2014 every merged cell's true rowspan/colspan.\n"
    "\n"
    "If it is a general image, respond with:\n"
    "{\"kind\":\"description\",\"text\":\"...\"}\n"
    "Write the description using the surrounding text as context where it helps identify what the "
    "image shows.";

// Reads a whole reply as one UnderstandingDto: white space may surround the object, nothing else
// (a Markdown code fence fails). The tag member ("kind", "type") may stand anywhere in its
// object; "type" also takes 0 or 1. Spans and header counts are integers 0 to 255. Texts of the
// reply that a message quotes are shown as `quoting` says.
Expected<UnderstandingDto, json::ReadError> read_understanding(
    std::string_view text, size_t max_depth, json::Quoting quoting = http::reply_quoting({}));

// One to one, in order; nothing is dropped, trimmed or checked.
ImageUnderstanding to_understanding(UnderstandingDto dto);

// "data:<mime type>;base64,<the bytes in standard Base64>".
std::string data_url(std::span<const uint8_t> image, std::string_view mime_type);

// The messages of one request: the prompt, then the user's parts (the text before, when given,
// even empty; the image; the text after, when given).
std::vector<http::ChatMessage> image_messages(std::span<const uint8_t> image,
                                              std::string_view mime_type,
                                              std::optional<std::string_view> text_before,
                                              std::optional<std::string_view> text_after);

// Asks the endpoint to read one encoded image (sent as it is). Failures of the exchange come back
// unchanged; a reply that does not match the schema is Schema "image understanding: {}". Safe to
// call from several threads; blocks the calling thread for the whole exchange.
Expected<ImageUnderstanding, error::Error> understand_image(
    const http::Client& client, const config::AiConfig& config, std::span<const uint8_t> image,
    std::string_view mime_type, std::optional<std::string_view> text_before,
    std::optional<std::string_view> text_after);

}  // namespace morvel_shared::ai::image
