/*
 * Tests the cleanup of a Markdown document by a chat model: how the system text is put together,
 * what request reaches the mock server, and how the reply is trimmed or refused. The fixture pairs
 * a configuration for that server with a client that records its waits, so the failure tests can
 * show that nothing was retried. The reply is used as plain text, with no JSON schema, so the main
 * check on it is whether anything remains after trimming.
 */
#include "morvel_shared/ai/refine.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/mock_ai_server.h"
#include "tavlo/limits.h"

namespace morvel_shared::ai::refine {
namespace {

using namespace std::chrono_literals;
using tavlo_test::completion;
using tavlo_test::MockAiServer;
using tavlo_test::MockReply;

constexpr http::Limits kLimits{tavlo::limits::kMaxAiReplyBytes,
                               tavlo::limits::kMaxAiReplyJsonDepth};

TEST(AiRefinePrompt, SystemText) {
  EXPECT_EQ(kCleanupPrompt.size(), 327u);
  EXPECT_TRUE(kCleanupPrompt.starts_with("You clean up Markdown produced by an automated"));
  EXPECT_TRUE(kCleanupPrompt.ends_with("no code fence around the whole response."));
  EXPECT_NE(kCleanupPrompt.find("Markdown only \xe2\x80\x94 no commentary"), std::string::npos);
  EXPECT_EQ(system_text(std::nullopt), kCleanupPrompt);
  EXPECT_EQ(system_text("Use British spelling."),
            std::string(kCleanupPrompt) + "\n\nUse British spelling.");
  // An empty instruction counts as given, so the blank line that separates it is still added; only
  // nullopt leaves the prompt unchanged.
  EXPECT_EQ(system_text(""), std::string(kCleanupPrompt) + "\n\n");
}

class AiRefine : public testing::Test {
 protected:
  config::AiConfig config(const MockAiServer& server) const {
    config::AiConfig c;
    c.base_url = server.base_url();
    c.api_key = "sk-refine";
    c.model = "editor";
    c.timeout = 20s;
    c.max_attempts = 3;
    return c;
  }
  // The callback only records the wait, so no test sleeps, and it holds this, which ties the
  // client's life to the fixture.
  http::Client client() {
    return http::Client(kLimits,
                        {{}, [this](std::chrono::milliseconds w) { waits_.push_back(w); }});
  }

  tavlo_test::ScopedProxyFreeEnvironment no_proxy_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(AiRefine, SendsPromptAndMarkdownWithoutJsonMode) {
  const std::string markdown = "# Title\n\nSome  text.\n";
  MockAiServer server({completion("# Title\n\nSome text.")});
  auto result = refine_markdown(client(), config(server), markdown, "Keep headings.");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "# Title\n\nSome text.");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  // nlohmann::json reads a brace list as an object only if every element is a pair starting with a
  // string. Each content list holds one object, so it becomes an array. The Markdown must arrive
  // unchanged, double space and final newline included.
  const nlohmann::json expected = {
      {"model", "editor"},
      {"messages",
       {{{"role", "system"},
         {"content",
          {{{"type", "text"}, {"text", std::string(kCleanupPrompt) + "\n\nKeep headings."}}}}},
        {{"role", "user"}, {"content", {{{"type", "text"}, {"text", markdown}}}}}}}};
  EXPECT_EQ(body, expected);
  EXPECT_FALSE(body.contains("response_format"));
}

TEST_F(AiRefine, ReplyIsTrimmedOfUnicodeWhiteSpace) {
  // The ends mix ASCII white space with U+3000, U+00A0 and U+2028, which a trim limited to ASCII
  // would leave behind. The blank line inside the text must survive.
  MockAiServer server(
      {completion("\n\n \xe3\x80\x80\xc2\xa0Line one\n\nLine two  \n\t\xe2\x80\xa8\n")});
  auto result = refine_markdown(client(), config(server), "text", std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "Line one\n\nLine two");
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], kCleanupPrompt);
}

// An empty answer to a document with text would replace the whole document with nothing.
TEST_F(AiRefine, EmptyReplyToADocumentIsAFailure) {
  MockReply no_content;
  no_content.body = R"({"choices":[{"message":{"role":"assistant"},"finish_reason":"stop"}]})";
  // Three ways to be empty: no text, only white space (with U+2003 among it), and a message
  // without a content member. All must give the same error.
  const MockReply replies[] = {completion(""), completion(" \n\t\xe2\x80\x83"), no_content};
  for (const MockReply& reply : replies) {
    MockAiServer server({reply});
    auto result = refine_markdown(client(), config(server), "# Report\n\nBody.", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "response did not match the expected schema: the reply to a non-empty document was "
              "empty");
    // Counted before the second call below, which sends another request to the same server.
    EXPECT_EQ(server.requests().size(), 1u);
    // A blank document may well come back blank.
    auto blank = refine_markdown(client(), config(server), " \n", std::nullopt);
    ASSERT_TRUE(blank.ok()) << blank.error().message();
    EXPECT_EQ(*blank, "");
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(AiRefine, StatusErrorAfterOneAttempt) {
  MockReply denied;
  denied.status = 401;
  denied.body = "{\"error\": {\"message\": \"Incorrect API key provided\"}}";
  MockAiServer server({denied});
  auto result = refine_markdown(client(), config(server), "text", std::nullopt);
  ASSERT_FALSE(result.ok());
  // Looks for the typed error and not its wording, so a caller can act on the code. The null check
  // has to stop the test before status is dereferenced.
  const auto* status = result.error().get_if<error::Status>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, 401);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(waits_.empty());
}

}  // namespace
}  // namespace morvel_shared::ai::refine
