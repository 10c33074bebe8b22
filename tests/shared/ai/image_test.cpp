/*
 * Tests the path from an image to a typed understanding: the prompt text, the chat messages that
 * carry the image as a data URL, the request a mock server receives, and the reading of the reply.
 * Reader cases go through read_understanding, which gives a parsed value or an error, and accepted
 * ones then through to_understanding, to be compared with plain values. The UnderstandImage
 * fixture supplies the configuration and a client whose waits land in a vector, so a test can tell
 * that a failed call was not repeated. The server must exist before config() is called, because
 * the base URL comes from it.
 */
#include "morvel_shared/ai/image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/mock_ai_server.h"
#include "tavlo/limits.h"

namespace morvel_shared::ai::image {
namespace {

using namespace std::chrono_literals;
using tavlo_test::completion;
using tavlo_test::MockAiServer;
using tavlo_test::MockReply;

// These bound the replies the client accepts. The reader tests bypass the client and hand the same
// depth constant straight to read_understanding.
constexpr http::Limits kLimits{tavlo::limits::kMaxAiReplyBytes,
                               tavlo::limits::kMaxAiReplyJsonDepth};

// The outer braces build the ImageUnderstanding and the inner ones pick its alternative, so the
// case tables can state an expected result in a single expression.
ImageUnderstanding description(std::string text) {
  return {ImageUnderstanding::Description{std::move(text)}};
}
ImageUnderstanding structured(std::vector<ContentBlock> blocks) {
  return {ImageUnderstanding::Structured{std::move(blocks)}};
}
ContentBlock paragraph(std::string text) { return {ContentBlock::Paragraph{std::move(text)}}; }
// A cell in the nested lists is written as text, row span, column span: {"b", 0, 2} is the text b
// with rowspan 0 and colspan 2.
ContentBlock table(uint8_t header_rows, std::vector<std::vector<TableCell>> rows) {
  return {ContentBlock::Table{header_rows, std::move(rows)}};
}

// Pins the prompt's length in bytes and in characters. Each of the two em dashes takes three bytes
// in UTF-8 but counts as one character, so 741 - 2 * 2 = 737. An edit that changes the prompt's
// length has to update these numbers.
TEST(ImagePrompt, TwelveLinesWithTwoEmDashes) {
  EXPECT_EQ(kImagePrompt.size(), 741u);
  size_t characters = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
  // character: of the em dash bytes E2 80 94 only E2 is counted.
  for (const char c : kImagePrompt) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 737u);
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at newlines. The text after the last newline ends the loop without being stored, so it
  // is added afterwards; twelve lines therefore mean eleven newlines.
  for (size_t nl; (nl = kImagePrompt.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(kImagePrompt.substr(start, nl - start));
  }
  lines.emplace_back(kImagePrompt.substr(start));
  // Must stop the test on a mismatch, because the checks after it index as far as lines[11].
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[3], "{\"kind\":\"structured\",\"blocks\":[");
  EXPECT_EQ(lines[10], "{\"kind\":\"description\",\"text\":\"...\"}");
  EXPECT_NE(lines[7].find("and \xe2\x80\x94 this is the point"), std::string::npos);
  EXPECT_TRUE(lines[11].ends_with("what the image shows."));
}

// Replies that read, with what they read as.
TEST(ImageReplyReader, AcceptedReplies) {
  struct Case {
    const char* what;
    std::string reply;
    ImageUnderstanding expected;
  };
  // In the array forms, members are taken by position, with the tag first. [1,2,[...]] is block
  // type 1, a table, with two header rows; its cell ["c",2] has rowspan 2 and, as the list ends
  // there, the default colspan 1. Array and object cells may be mixed in one table, as the cell d
  // shows.
  const Case cases[] = {
      {"tag after the members, unknown members skipped",
       R"({"text":"A red logo","extra":[1,{"kind":2}],"kind":"description"})",
       description("A red logo")},
      {"white space around the object", " \n\t{\"kind\":\"structured\",\"blocks\":[]}\r\n ",
       structured({})},
      {"empty strings stay", R"({"kind":"description","text":""})", description("")},
      {"spans default to 1, an explicit 0 stays, rows may differ in length",
       R"({"kind":"structured","blocks":[
            {"text":"Title","type":"paragraph"},
            {"rows":[[{"text":"a"},{"text":"b","rowspan":0,"colspan":2}],[]],
             "type":"table","header_rows":1}]})",
       structured({paragraph("Title"), table(1, {{{"a", 1, 1}, {"b", 0, 2}}, {}})})},
      {"type by position", R"({"kind":"structured","blocks":[
            {"type":0,"text":"p"},{"type":1,"header_rows":0,"rows":[[{"text":"c","rowspan":255}]]}]})",
       structured({paragraph("p"), table(0, {{{"c", 255, 1}}})})},
      {"array forms", R"(["structured",[["paragraph","p"],[1,2,[[["c",2]],[{"text":"d"}]]]]])",
       structured({paragraph("p"), table(2, {{{"c", 2, 1}}, {{"d", 1, 1}}})})},
      {"escapes are decoded", R"({"kind":"description","text":"line\nnext \u2014 \"q\""})",
       description("line\nnext \xe2\x80\x94 \"q\"")},
  };
  for (const Case& c : cases) {
    auto dto = read_understanding(c.reply, tavlo::limits::kMaxAiReplyJsonDepth);
    ASSERT_TRUE(dto.ok()) << c.what << ": " << dto.error().message;
    // The parsed value is moved out here, so dto must not be read after this call. Comparing whole
    // values also catches a wrong default span, not just wrong text.
    EXPECT_EQ(to_understanding(std::move(*dto)), c.expected) << c.what;
  }
}

// Replies that fail as a whole, with a part of the message each must carry.
TEST(ImageReplyReader, RefusedReplies) {
  struct Case {
    std::string reply;
    std::string message;
  };
  // An explicit null differs from a member left out: a cell without rowspan gets 1, but
  // "rowspan":null is refused as a wrong type. Numeric tags are allowed for type but not for kind,
  // and they count from 0, so type 1 is a table and type 2 is refused.
  const Case cases[] = {
      // The tag: names matched exactly, once, and present.
      {R"({"kind":"Structured","blocks":[]})",
       "unknown variant `Structured`, expected `structured` or `description`"},
      {R"({"kind":"description","text":"x","kind":"description"})", "duplicate field `kind`"},
      {R"({"text":"x"})", "missing field `kind`"},
      {R"({"kind":0,"text":"x"})", "expected variant identifier (`structured` or `description`)"},
      {R"({"kind":"structured","blocks":[{"type":2,"text":"x"}]})", "`paragraph` or `table`"},
      {R"({"kind":"structured","blocks":[{"type":"Table","text":"x"}]})",
       "unknown variant `Table`, expected `paragraph` or `table`"},
      {R"({"kind":"structured","blocks":[{"type":null,"text":"x"}]})", "`paragraph` or `table`"},
      {R"({"kind":"structured","blocks":[{"text":"x"}]})", "missing field `type`"},
      // Required members.
      {R"({"kind":"structured"})", "missing field `blocks`"},
      {R"({"kind":"description"})", "missing field `text`"},
      {R"({"kind":"structured","blocks":[{"type":"table","rows":[]}]})",
       "missing field `header_rows`"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0}]})",
       "missing field `rows`"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,"rows":[[{}]]}]})",
       "missing field `text`"},
      {R"({"kind":"description","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,
           "rows":[[{"text":"a","rowspan":1,"rowspan":2}]]}]})",
       "duplicate field `rowspan`"},
      // Numbers: integers 0 to 255 without fraction or exponent.
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,
           "rows":[[{"text":"a","rowspan":300}]]}]})",
       "invalid value: integer `300`, expected u8"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,
           "rows":[[{"text":"a","colspan":-1}]]}]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":1.0,"rows":[]}]})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":1e0,"rows":[]}]})",
       "expected u8"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":"1","rows":[]}]})",
       "invalid type: string \"1\", expected u8"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,
           "rows":[[{"text":"a","rowspan":null}]]}]})",
       "invalid type: null, expected u8"},
      // Shapes.
      {R"({"kind":"description","text":null})", "invalid type: null, expected a string"},
      {R"({"kind":"structured","blocks":{}})", "expected a sequence"},
      {R"("description")", "expected internally tagged enum UnderstandingDto"},
      {R"({"kind":"structured","blocks":[true]})",
       "expected internally tagged enum ContentBlockDto"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":0,"rows":[[7]]}]})",
       "expected struct TableCellDto"},
      {R"(["description"])",
       "invalid length 0, expected struct variant UnderstandingDto::Description with 1 element"},
      // One bad block fails the whole reply.
      {R"({"kind":"structured","blocks":[{"type":"paragraph","text":"ok"},{"type":"paragraph"}]})",
       "missing field `text`"},
      // Nothing but white space around the object: no fence, no text after it.
      {"```json\n{\"kind\":\"description\",\"text\":\"x\"}\n```", "expected value"},
      {R"({"kind":"description","text":"x"} Done.)", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto dto = read_understanding(c.reply, tavlo::limits::kMaxAiReplyJsonDepth);
    ASSERT_FALSE(dto.ok()) << c.reply;
    // A substring match, since the reader puts more text around the expected fragment, at least
    // the position checked next.
    EXPECT_NE(dto.error().message.find(c.message), std::string::npos)
        << c.reply << "\n  gave: " << dto.error().message;
    // Errors carry a position whatever their cause, even for the empty reply.
    EXPECT_NE(dto.error().message.find(" at line "), std::string::npos) << dto.error().message;
  }
}

TEST(ImageReplyReader, NestingBeyondTheLimitIsRefused) {
  // The brackets balance, so depth is the only thing wrong with this reply. They sit in an unknown
  // member, which shows that the limit also holds for values that are skipped and not kept.
  const std::string deep = R"({"kind":"description","text":"x","extra":)" + std::string(200, '[') +
                           std::string(200, ']') + "}";
  auto dto = read_understanding(deep, tavlo::limits::kMaxAiReplyJsonDepth);
  ASSERT_FALSE(dto.ok());
  EXPECT_NE(dto.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(ImageMessages, PartsFollowTheGivenTexts) {
  // An optional keeps "no text" apart from "empty text": nullopt leaves the part out, while ""
  // still sends the heading line with nothing after it.
  struct Case {
    std::optional<std::string_view> before;
    std::optional<std::string_view> after;
    std::vector<std::string> parts;  // texts, "IMAGE" for the image part
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"IMAGE"}},
      {"Figure 1 shows",
       "as seen above",
       {"Text immediately before the image:\nFigure 1 shows", "IMAGE",
        "Text immediately after the image:\nas seen above"}},
      {std::nullopt, "after", {"IMAGE", "Text immediately after the image:\nafter"}},
      {"", std::nullopt, {"Text immediately before the image:\n", "IMAGE"}},
  };
  // Four bytes are enough because the expected URL depends on the bytes alone. The first three
  // become iVBO and the single one left over becomes Rw==, with two padding signs.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  for (const Case& c : cases) {
    const auto messages = image_messages(png, "image/png", c.before, c.after);
    // The prompt travels alone in the system message; the image and its surrounding texts share
    // the user message, where their order tells the model what stood before and after.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    ASSERT_EQ(messages[0].content.size(), 1u);
    EXPECT_EQ(std::get<http::TextPart>(messages[0].content[0]).text, kImagePrompt);
    EXPECT_EQ(messages[1].role, "user");
    std::vector<std::string> parts;
    for (const http::ContentPart& part : messages[1].content) {
      // get_if gives null for another kind of part, and the std::get below throws if that part is
      // not an image either, so an unexpected kind cannot pass unnoticed.
      if (const auto* text = std::get_if<http::TextPart>(&part)) {
        parts.push_back(text->text);
      } else {
        EXPECT_EQ(std::get<http::ImagePart>(part).url, "data:image/png;base64,iVBORw==");
        parts.push_back("IMAGE");
      }
    }
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(ImageMessages, DataUrl) {
  // No bytes give an empty payload without padding, and the prefix is still complete.
  EXPECT_EQ(data_url({}, "image/png"), "data:image/png;base64,");
  const std::vector<uint8_t> bytes = {0xFF, 0xFE, 0xFD, 0x00};
  // FF FE FD encodes to //79, which pins the standard base64 alphabet, as the URL variant would
  // use underscores. The last byte, 00, must still appear as AA==, so zero bytes do not end the
  // data.
  EXPECT_EQ(data_url(bytes, "image/jpeg"), "data:image/jpeg;base64,//79AA==");
}

class UnderstandImage : public testing::Test {
 protected:
  // Three attempts are allowed so that a single request in the failure tests shows a decision not
  // to retry, not a used-up budget. The base URL ends in a slash on purpose: the request must
  // still go to /v1/chat/completions without a doubled one.
  config::AiConfig config(const MockAiServer& server) const {
    config::AiConfig c;
    c.base_url = server.base_url() + "/v1/";
    c.api_key = "sk-vision";
    c.model = "looker";
    c.timeout = 20s;
    c.max_attempts = 3;
    return c;
  }
  // The callback records the wait and returns at once, so a retry would not slow the test down but
  // would leave an entry in waits_. It captures this, so a client must not outlive the fixture.
  http::Client client() {
    return http::Client(kLimits,
                        {{}, [this](std::chrono::milliseconds w) { waits_.push_back(w); }});
  }

  // Being a member, it is in place before the test body creates a server or client, and goes away
  // only after they are destroyed.
  tavlo_test::ScopedProxyFreeEnvironment no_proxy_;
  std::vector<std::chrono::milliseconds> waits_;
  const std::vector<uint8_t> image_ = {'G', 'I', 'F', '8', '9', 'a', 0, 1};
};

TEST_F(UnderstandImage, SendsPromptImageAndContextInJsonMode) {
  MockAiServer server({completion(R"({"kind":"description","text":"A chart of sales"})")});
  auto result =
      understand_image(client(), config(server), image_, "image/gif", "Sales rose.", std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, description("A chart of sales"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  // Comparing parsed JSON ignores the order of object members but not that of arrays, and a member
  // missing from or added to the request fails the test.
  const auto body = nlohmann::json::parse(requests[0].body);
  using json = nlohmann::json;
  // json::array states the type outright, since nlohmann::json turns a brace list of pairs that
  // start with strings into an object.
  json system = {{"role", "system"},
                 {"content", json::array({{{"type", "text"}, {"text", kImagePrompt}}})}};
  json user = {
      {"role", "user"},
      {"content",
       json::array({{{"type", "text"}, {"text", "Text immediately before the image:\nSales rose."}},
                    {{"type", "image_url"},
                     {"image_url", {{"url", "data:image/gif;base64,R0lGODlhAAE="}}}}})}};
  const json expected = {{"model", "looker"},
                         {"messages", json::array({system, user})},
                         {"response_format", {{"type", "json_object"}}}};
  EXPECT_EQ(body, expected);
}

TEST_F(UnderstandImage, FailuresComeBackAsErrors) {
  MockReply busy;
  busy.status = 503;
  busy.body = "busy";
  struct Case {
    MockReply reply;
    std::string display_start;
  };
  // A code fence is not stripped before parsing, so a fenced but otherwise valid object fails at
  // its first character. Schema messages name the task, image understanding, ahead of the reader's
  // own text.
  const Case cases[] = {
      {completion("```json\n{\"kind\":\"description\",\"text\":\"x\"}\n```"),
       "response did not match the expected schema: image understanding: expected value"},
      {completion(R"({"kind":"structured","blocks":[{"type":"table","rows":[]}]})"),
       "response did not match the expected schema: image understanding: missing field "
       "`header_rows`"},
      {busy, "AI endpoint responded with status 503: busy"},
  };
  for (const Case& c : cases) {
    // A new server for each case starts the request count at zero, while waits_ gathers over all
    // cases and is checked once after the loop.
    MockAiServer server({c.reply});
    auto result =
        understand_image(client(), config(server), image_, "image/gif", std::nullopt, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message().starts_with(c.display_start)) << result.error().message();
    // Neither a schema nor a status error is tried again.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(waits_.empty());
}

// What a reply names where a variant or a number was expected is shown masked and cut like a
// status body: the key never, a bearer token never, and at most 2 KiB of any one text.
TEST_F(UnderstandImage, QuotedReplyTextsAreMaskedAndCut) {
  // Longer than the display limit of 2048 bytes: 3000 - 2048 = 952, the number of bytes the
  // message must report as left out.
  const std::string long_name(3000, 'K');
  struct Case {
    std::string content;
    std::string part;
  };
  // Masking replaces only the secret part, so the word Bearer and the list of expected variants
  // stay readable. The cut applies to the quoted name alone, and the text after it is still shown
  // in full.
  const Case cases[] = {
      {R"({"kind":"sk-vision","text":"x"})",
       "image understanding: unknown variant `[redacted]`, expected `structured` or "
       "`description`"},
      {R"({"kind":"structured","blocks":[{"type":"table","header_rows":"Bearer a.b-c","rows":[]}]})",
       "invalid type: string \"Bearer [redacted]\", expected u8"},
      {R"({"kind":")" + long_name + R"(","text":"x"})",
       "unknown variant `" + long_name.substr(0, error::kShownBodyBytes) +
           "`\xe2\x80\xa6 (952 more bytes), expected `structured` or `description`"},
  };
  for (const Case& c : cases) {
    MockAiServer server({completion(c.content)});
    auto result =
        understand_image(client(), config(server), image_, "image/gif", std::nullopt, std::nullopt);
    ASSERT_FALSE(result.ok()) << c.content.substr(0, 80);
    const std::string message = result.error().message();
    EXPECT_NE(message.find(c.part), std::string::npos) << message.substr(0, 300);
    // Searches the whole message, because finding the masked form in one place does not rule out
    // the raw text in another.
    EXPECT_EQ(message.find("sk-vision"), std::string::npos) << message;
    EXPECT_EQ(message.find("a.b-c"), std::string::npos) << message;
    // The extra 200 bytes leave room for the fixed wording around one quoted text cut to the
    // limit.
    EXPECT_LT(message.size(), error::kShownBodyBytes + 200);
  }
}

}  // namespace
}  // namespace morvel_shared::ai::image
