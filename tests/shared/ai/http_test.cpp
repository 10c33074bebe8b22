/*
 * Tests the AI chat client, first its parts and then whole exchanges. The request body, URL, retry
 * wait, proxy choice and reply reader are called directly with written-out results. The AiCall
 * tests then send real requests to a mock server in its place: the fixture makes a config that
 * points at the mock, and its client hands each retry wait to a hook that notes it in waits_. A
 * test compares the result, the requests the mock received and the noted waits, and clears waits_
 * between exchanges whose waits it counts separately.
 */
#include "morvel_shared/ai/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "support/log_capture.h"
#include "support/mock_ai_server.h"
#include "tavlo/limits.h"

namespace morvel_shared::ai::http {
namespace {

using namespace std::chrono_literals;
using error::kShownBodyBytes;
using tavlo_test::completion;
using tavlo_test::MockAiServer;
using tavlo_test::MockReply;

// The same bounds serve the client and the direct calls of read_response. The byte bound is
// 10485760, which the expected texts below spell out.
constexpr Limits kLimits{tavlo::limits::kMaxAiReplyBytes, tavlo::limits::kMaxAiReplyJsonDepth};

// ---- Request body, URL, waits, proxies and the reply envelope, without a server. ----

TEST(AiRequestBody, ExactPrettyForm) {
  ChatRequest request;
  request.model = "gpt-x";
  request.messages.push_back(
      ChatMessage::text("system", "Be \"exact\"\n\ttab \\ \x01 \xe2\x80\x94"));
  // Two parts of different kinds in one message show that their order is kept and that an image is
  // written as a nested object, not as a plain string.
  ChatMessage user{"user", {}};
  user.content.emplace_back(TextPart{"before"});
  user.content.emplace_back(ImagePart{"data:image/png;base64,iVBO"});
  request.messages.push_back(user);

  // This stops after the bracket that closes the messages, so that each of the two forms below can
  // add its own ending: a bare closing brace, or a comma and the response format.
  const std::string messages =
      "{\n"
      "  \"model\": \"gpt-x\",\n"
      "  \"messages\": [\n"
      "    {\n"
      "      \"role\": \"system\",\n"
      "      \"content\": [\n"
      "        {\n"
      "          \"type\": \"text\",\n"
      "          \"text\": \"Be \\\"exact\\\"\\n\\ttab \\\\ \\u0001 \xe2\x80\x94\"\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"role\": \"user\",\n"
      "      \"content\": [\n"
      "        {\n"
      "          \"type\": \"text\",\n"
      "          \"text\": \"before\"\n"
      "        },\n"
      "        {\n"
      "          \"type\": \"image_url\",\n"
      "          \"image_url\": {\n"
      "            \"url\": \"data:image/png;base64,iVBO\"\n"
      "          }\n"
      "        }\n"
      "      ]\n"
      "    }\n"
      "  ]";
  auto plain = request.to_json();
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, messages + "\n}");

  request.json_object_format = true;
  auto json_mode = request.to_json();
  ASSERT_TRUE(json_mode.ok());
  EXPECT_EQ(*json_mode, messages +
                            ",\n"
                            "  \"response_format\": {\n"
                            "    \"type\": \"json_object\"\n"
                            "  }\n"
                            "}");

  // The byte 0xff occurs nowhere in UTF-8, so no valid JSON string can hold it; the request must
  // refuse rather than write or replace it.
  request.messages[0] = ChatMessage::text("user", "bad \xff byte");
  EXPECT_FALSE(request.to_json().ok());
}

TEST(AiEndpoint, TrailingSlashesBecomeOne) {
  struct Case {
    std::string_view base;
    std::string_view url;
  };
  // The base is handled as plain text, not as a parsed URL: a slash that ends a query is folded
  // into the joining one just like a slash that ends a path. An empty base leaves the path alone.
  const Case cases[] = {
      {"https://api.example/v1", "https://api.example/v1/chat/completions"},
      {"https://api.example/v1/", "https://api.example/v1/chat/completions"},
      {"https://api.example/v1///", "https://api.example/v1/chat/completions"},
      {"https://api.example", "https://api.example/chat/completions"},
      {"https://api.example/v1?x=/", "https://api.example/v1?x=/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_url(c.base), c.url) << c.base;
}

TEST(AiRetryWait, DoublesFrom200MsUpTo5s) {
  // The wait is 200 ms doubled once for each attempt after the first: attempt 5 gives 200 * 16 =
  // 3200 ms, and attempt 6 would give 6400 ms, so the cap of 5 s takes over. The large attempt
  // numbers check that the doubling does not overflow and come out below the cap.
  const std::pair<uint32_t, std::chrono::milliseconds> cases[] = {
      {1, 200ms}, {2, 400ms}, {3, 800ms}, {4, 1600ms}, {5, 3200ms},
      {6, 5s},    {7, 5s},    {17, 5s},   {100, 5s},   {UINT32_MAX, 5s},
  };
  for (const auto& [attempt, wait] : cases) EXPECT_EQ(retry_wait(attempt), wait) << attempt;
}

TEST(AiProxy, FromTheStandardVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string_view scheme;
    ProxySettings expected;
  };
  // The expected pair is the proxy URL and then the list of excepted hosts. Each of the two is
  // looked up by itself: with both lower-case names set but empty, the proxy comes from
  // HTTPS_PROXY and the exceptions from NO_PROXY.
  const Case cases[] = {
      {"none", {}, "https", {}},
      {"https in upper case", {{"HTTPS_PROXY", "http://p:1"}}, "https", {"http://p:1", ""}},
      {"lower case first",
       {{"HTTPS_PROXY", "http://upper"}, {"https_proxy", "http://lower"}},
       "https",
       {"http://lower", ""}},
      {"http proxy is not used for https", {{"HTTP_PROXY", "http://p"}}, "https", {}},
      {"HTTP_PROXY in upper case for http", {{"HTTP_PROXY", "http://p"}}, "http", {"http://p", ""}},
      {"all_proxy as the fallback",
       {{"ALL_PROXY", "socks5://s"}, {"NO_PROXY", "localhost,.corp"}},
       "https",
       {"socks5://s", "localhost,.corp"}},
      {"the scheme's own before all_proxy",
       {{"all_proxy", "http://all"}, {"https_proxy", "http://own"}},
       "https",
       {"http://own", ""}},
      {"empty counts as unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://p"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       "https",
       {"http://p", "*"}},
      // Inside a CGI request a client's "Proxy:" header arrives as HTTP_PROXY.
      {"HTTP_PROXY ignored under CGI",
       {{"HTTP_PROXY", "http://evil"}, {"REQUEST_METHOD", "GET"}},
       "http",
       {}},
      {"http_proxy still read under CGI",
       {{"http_proxy", "http://p"}, {"REQUEST_METHOD", "GET"}},
       "http",
       {"http://p", ""}},
  };
  for (const Case& c : cases) {
    // Stands in for the C function, null for an unset name included, so that the cases do not
    // depend on the environment the tests run in. The pointer it returns leads into the case's own
    // map, which outlives the call.
    const auto getenv = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_settings(c.scheme, getenv), c.expected) << c.name;
  }
}

TEST(AiReply, EnvelopeReading) {
  struct Case {
    std::string body;
    std::string content;        // when it reads
    std::string finish_reason;  // "-" for none
    std::string error;          // empty: it reads
  };
  // Structures may also come as arrays with their members in order: [["c"],"length"] is a choice
  // whose message is ["c"]. A missing content reads as empty, but a null one is an error. Columns
  // count from 1 and point at where reading stopped: in {"choices":[{}]} the inner closing brace,
  // where the message is found missing, is column 14. An empty list of choices is accepted here;
  // the client turns it down later.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})", "hi", "stop", ""},
      // Members a real reply carries are skipped at every level.
      {R"({"id":"x","usage":{"a":[1,{"b":null}]},"choices":[{"index":0,"logprobs":null,)"
       R"("message":{"role":"assistant","refusal":null,"content":"ok"}}],"system_fingerprint":"f"})",
       "ok", "-", ""},
      {R"({"choices":[{"message":{},"finish_reason":null}]})", "", "-", ""},
      {R"({"choices":[[["c"],"length"]]})", "c", "length", ""},
      {R"([[[{"content":"arr"}]]])", "arr", "-",
       "invalid length 1, expected struct Choice with 2 elements at line 1 column 21"},
      {" {\"choices\": []} \n", "", "-", ""},
      {R"({})", "", "", "missing field `choices` at line 1 column 2"},
      {R"({"choices":[{}]})", "", "", "missing field `message` at line 1 column 14"},
      {R"({"choices":[],"choices":[]})", "", "", "duplicate field `choices` at line 1 column 23"},
      {R"({"choices":[{"message":{"content":null}}]})", "", "",
       "invalid type: null, expected a string at line 1 column 38"},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", "", "",
       "duplicate field `content` at line 1 column 47"},
      {R"({"choices":{}})", "", "", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"choices":[5]})", "", "",
       "invalid type: integer `5`, expected struct Choice at line 1 column 13"},
      {R"("text")", "", "",
       "invalid type: string \"text\", expected struct ChatCompletionResponse at line 1 column 6"},
      {R"({"choices":[{"message":7}]})", "", "",
       "invalid type: integer `7`, expected struct ResponseMessage at line 1 column 24"},
      {R"({"choices":[]} x)", "", "", "trailing characters at line 1 column 16"},
      {"Internal error", "", "", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto reply = read_response(c.body, kLimits.max_reply_depth);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply.ok()) << c.body;
      EXPECT_EQ(reply.error().message, c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(reply.ok()) << c.body << ": " << reply.error().message;
    // With no choice there is nothing to index, so for such a body it is enough that it reads.
    if (reply->choices.empty()) continue;
    EXPECT_EQ(reply->choices[0].message.content, c.content) << c.body;
    EXPECT_EQ(reply->choices[0].finish_reason.value_or("-"), c.finish_reason) << c.body;
  }
  // The nesting sits in a member the reader has no use for, which shows that the depth bound also
  // holds for values it skips.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto nested = read_response("{\"x\":" + deep + ",\"choices\":[]}", kLimits.max_reply_depth);
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.error().message.find("recursion limit exceeded"), std::string::npos);
}

// ---- Exchanges with the mock endpoint on 127.0.0.1. ----

class AiCall : public testing::Test {
 protected:
  // The time limit of 20 s leaves a local exchange ample room, so a test that wants a timeout sets
  // its own.
  config::AiConfig config(const MockAiServer& server, uint32_t attempts = 3) const {
    config::AiConfig c;
    c.base_url = server.base_url();
    c.api_key = kKey;
    c.model = "test-model";
    c.timeout = 20s;
    c.max_attempts = attempts;
    return c;
  }
  // The hook returns at once, so the retry tests need not sit through the waits. It captures the
  // fixture, which therefore has to outlive the client. An empty ca_file leaves the client without
  // an extra certificate to trust.
  Client client(std::string ca_file = {}) {
    return Client(kLimits, {std::move(ca_file),
                            [this](std::chrono::milliseconds wait) { waits_.push_back(wait); }});
  }
  // Each call gets a fresh client and the same two messages, which SendsTheExactRequest spells out
  // in full. Every failure that passes through here is also checked for kKey; a test that sets
  // another key has to look for that one itself.
  Expected<std::string, error::Error> call(const config::AiConfig& c, bool json_mode = false) {
    std::vector<ChatMessage> messages;
    messages.push_back(ChatMessage::text("system", "sys"));
    messages.push_back(ChatMessage::text("user", "hello"));
    auto result = client().call(c, std::move(messages), json_mode);
    if (!result.ok()) {
      EXPECT_EQ(result.error().message().find(kKey), std::string::npos);
    }
    return result;
  }

  static constexpr std::string_view kKey = "sk-test-5ecret-k3y";
  // As a member it is in place before a test body starts and stays until the body has ended, so
  // the tests that set proxy variables do so after it was built.
  tavlo_test::ScopedProxyFreeEnvironment no_proxy_;
  // The waits the client asked for, in order. One lies between two attempts, so a call that makes
  // n attempts adds n - 1 entries.
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(AiCall, SendsTheExactRequest) {
  MockAiServer server({completion("Hello back", "stop")});
  config::AiConfig c = config(server);
  // The mock's address with an untidy path: the target below must still have a single slash before
  // chat/completions.
  c.base_url += "/v1//";
  auto reply = call(c, /*json_mode=*/true);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(*reply, "Hello back");
  EXPECT_TRUE(waits_.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back until
  // the server answers; the request has to go without it.
  EXPECT_FALSE(r.header("Expect").has_value());
  EXPECT_EQ(
      r.body,
      "{\n  \"model\": \"test-model\",\n  \"messages\": [\n    {\n      \"role\": \"system\",\n"
      "      \"content\": [\n        {\n          \"type\": \"text\",\n"
      "          \"text\": \"sys\"\n        }\n      ]\n    },\n    {\n"
      "      \"role\": \"user\",\n      \"content\": [\n        {\n"
      "          \"type\": \"text\",\n          \"text\": \"hello\"\n        }\n      ]\n"
      "    }\n  ],\n  \"response_format\": {\n    \"type\": \"json_object\"\n  }\n}");
}

TEST_F(AiCall, ContentComesBackUntrimmedOrEmpty) {
  MockReply no_content;
  no_content.body = R"({"choices":[{"message":{"role":"assistant"}}]})";
  MockReply two_choices;
  two_choices.body = R"({"choices":[{"message":{"content":"first"},"finish_reason":"stop"},)"
                     R"({"message":{"content":"second"},"finish_reason":"length"}]})";
  MockReply status_299 = completion("edge");
  status_299.status = 299;
  // "Length" with a capital does not count as cut short, since the finish reason is compared by
  // exact case. A reply without content is a success with an empty string, and 299 is the last
  // status that counts as success; 300 is among the failures further down.
  const std::pair<MockReply, std::string> cases[] = {
      {completion("  padded \n", "stop"), "  padded \n"},
      {completion("other case", "Length"), "other case"},
      {completion("no reason", ""), "no reason"},
      {no_content, ""},
      {two_choices, "first"},  // only the first choice counts, so no retry
      {status_299, "edge"},
  };
  for (const auto& [reply, expected] : cases) {
    MockAiServer server({reply});
    auto result = call(config(server));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(AiCall, TransportFailuresAreRetriedWithGrowingWaits) {
  MockReply drop;
  drop.drop = true;
  {
    // Two failures and then a success: the waits are those before the second and third attempts,
    // and the earlier failures leave no trace in the result.
    MockAiServer server({drop, drop, completion("third time")});
    auto result = call(config(server));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, "third time");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  }
  waits_.clear();
  {
    // The mock repeats its last reply, so one entry serves all four attempts. There are three
    // waits, because none follows the last attempt.
    MockAiServer server({drop});
    auto result = call(config(server, 4));
    ASSERT_FALSE(result.ok());
    const auto* exhausted = result.error().get_if<error::Exhausted>();
    ASSERT_NE(exhausted, nullptr) << result.error().message();
    EXPECT_EQ(exhausted->attempts, 4u);
    EXPECT_TRUE(result.error().message().starts_with(
        "all 4 attempt(s) failed; last error: transport failure reaching the AI endpoint: "));
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms}));
  }
  waits_.clear();
  {
    // No attempt limit means one attempt, and no wait.
    MockAiServer server({drop});
    auto result = call(config(server, 0));
    ASSERT_FALSE(result.ok());
    ASSERT_NE(result.error().get_if<error::Exhausted>(), nullptr);
    EXPECT_EQ(result.error().get_if<error::Exhausted>()->attempts, 1u);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(waits_.empty());
  }
}

TEST_F(AiCall, EachAttemptHasItsOwnTimeLimit) {
  MockReply slow = completion("late");
  // The delay is far beyond the limit of 300 ms set below, and the mock repeats the reply, so both
  // attempts run out of time. The single wait of 200 ms shows that the first timeout led to
  // another attempt instead of using up the time of the whole call.
  slow.delay_ms = 5000;
  MockAiServer server({slow});
  config::AiConfig c = config(server, 2);
  c.timeout = 300ms;
  auto result = call(c);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().get_if<error::Exhausted>(), nullptr) << result.error().message();
  EXPECT_NE(result.error().message().find("Timeout"), std::string::npos)
      << result.error().message();
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms}));
}

TEST_F(AiCall, StatusAndSchemaFailuresEndTheCallAtOnce) {
  MockReply not_found;
  not_found.status = 404;
  not_found.body = "{\"error\": \"model not found\"}";
  MockReply server_error;
  server_error.status = 500;
  server_error.body = "boom\n";
  MockReply multiple_choices;
  multiple_choices.status = 300;
  MockReply not_json;
  not_json.body = "<html>gateway</html>";
  MockReply no_choices;
  no_choices.body = R"({"choices": []})";
  MockReply null_content;
  null_content.body = R"({"choices": [{"message": {"content": null}}]})";
  struct Case {
    MockReply reply;
    std::string message;
  };
  // The 300 has an empty body, so its text ends right after the colon. Column 41 is the end of the
  // null: the same envelope without blanks gives 38 in the reader's test, and this one has three
  // blanks before that point.
  const Case cases[] = {
      {not_found, "AI endpoint responded with status 404: {\"error\": \"model not found\"}"},
      {server_error, "AI endpoint responded with status 500: boom\\n"},
      {multiple_choices, "AI endpoint responded with status 300: "},
      {not_json,
       "response did not match the expected schema: chat completion envelope: expected value at "
       "line 1 column 1"},
      {no_choices, "response did not match the expected schema: response had no choices"},
      {null_content,
       "response did not match the expected schema: chat completion envelope: invalid type: "
       "null, expected a string at line 1 column 41"},
  };
  for (const Case& c : cases) {
    // The second reply would turn a retry into a success, so the failure together with the single
    // request shows that the client stopped after the first answer.
    MockAiServer server({c.reply, completion("never asked for")});
    auto result = call(config(server));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(server.requests().size(), 1u) << c.message;
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(AiCall, TruncatedRepliesAreRetried) {
  const MockReply length = completion("cut", "length");
  MockReply drop;
  drop.drop = true;
  MockReply unauthorized;
  unauthorized.status = 401;
  struct Case {
    const char* name;
    std::vector<MockReply> replies;
    uint32_t attempts;
    std::string outcome;  // the reply, or the error's display text
    size_t requests;
  };
  // When the attempts run out, the last one decides the error: a cut reply followed by a dropped
  // connection is reported as exhausted, the other way round as truncated. A status error ends the
  // call even with an attempt left, hence two requests out of three.
  const Case cases[] = {
      {"every attempt cut short",
       {length},
       3,
       "response was truncated (finish_reason=length) after all retries",
       3},
      {"complete on the second", {length, completion("whole")}, 3, "whole", 2},
      {"cut, then unreachable",
       {length, drop},
       2,
       "all 2 attempt(s) failed; last error: transport failure reaching the AI endpoint: ",
       2},
      {"unreachable, then cut",
       {drop, length},
       2,
       "response was truncated (finish_reason=length) after all retries",
       2},
      {"cut, then a status error",
       {length, unauthorized},
       3,
       "AI endpoint responded with status 401: ",
       2},
  };
  for (const Case& c : cases) {
    waits_.clear();
    MockAiServer server(c.replies);
    auto result = call(config(server, c.attempts));
    const std::string outcome = result.ok() ? *result : result.error().message();
    // Compared by its start because the text after a transport failure's prefix is libcurl's own
    // wording.
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.name << ": " << outcome;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    EXPECT_EQ(waits_.size(), c.requests - 1) << c.name;
  }
}

TEST_F(AiCall, ReplyBodiesAreBoundedAndUtf8) {
  const size_t cap = tavlo::limits::kMaxAiReplyBytes;
  // Makes a reply of the given size filled with one letter. With no_length the size is not
  // announced, so the client can notice an overlong body only by counting what arrives.
  const auto filled = [](int status, size_t size, bool no_length) {
    MockReply r;
    r.status = status;
    r.fill = std::pair<char, size_t>{'a', size};
    r.no_length = no_length;
    return r;
  };
  MockReply latin1;
  // In UTF-8 the byte 0xE9 opens a sequence of three bytes; here the body ends right after it, so
  // the text is incomplete.
  latin1.raw_body = std::vector<uint8_t>{'c', 'a', 'f', 0xE9};
  MockReply latin1_error = latin1;
  latin1_error.status = 500;
  struct Case {
    const char* name;
    MockReply reply;
    std::string failure;  // empty: a status error holding the whole body
  };
  const Case cases[] = {
      {"exactly the cap", filled(500, cap, false), ""},
      {"one byte over, announced", filled(500, cap + 1, false), "longer than 10485760 bytes"},
      {"one byte over, unannounced", filled(200, cap + 1, true), "longer than 10485760 bytes"},
      {"not UTF-8", latin1, "not valid UTF-8"},
      // The body is read before the status is looked at.
      {"not UTF-8 with an error status", latin1_error, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    MockAiServer server({c.reply});
    auto result = call(config(server, 1));
    ASSERT_FALSE(result.ok()) << c.name;
    if (c.failure.empty()) {
      const auto* status = result.error().get_if<error::Status>();
      ASSERT_NE(status, nullptr) << c.name << ": " << result.error().message();
      EXPECT_EQ(status->body.size(), cap) << c.name;
      // The whole body is kept, but 10485760 - 10483712 = 2048 bytes of it are shown.
      EXPECT_TRUE(result.error().message().ends_with("(10483712 more bytes)")) << c.name;
    } else {
      // A body that is too long or not UTF-8 counts as a failed attempt, not as a status or schema
      // error, so it ends in the exhausted error even though the server did answer.
      ASSERT_NE(result.error().get_if<error::Exhausted>(), nullptr) << c.name;
      EXPECT_NE(result.error().message().find(c.failure), std::string::npos)
          << c.name << ": " << result.error().message();
    }
  }
}

// The descriptors this process has open.
size_t open_descriptors() {
  // The iterator holds a descriptor of its own while it walks the directory. It is in every count
  // alike, so two counts can be compared, but a single one is too high by one.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// libcurl hands the reply over through a callback, where no exception may pass. A body that cannot
// grow there (any allocation of the call failing in turn, those of the callback among them) ends
// the call with the out-of-memory failure itself, not with a transport error that would be
// retried; and libcurl, stopped rather than unwound, closes its connection.
TEST_F(AiCall, ReplyBodyThatCannotGrowEndsTheCallOutOfMemory) {
  using tavlo_test::FailNthAllocation;
  // Handed over in several pieces, so the body grows several times as it comes.
  const std::string content(64 * 1024, 'a');
  MockAiServer server({completion(content)});  // the last reply repeats
  const config::AiConfig c = config(server, 1);
  // libcurl loaded and initialised once for the process, before anything fails.
  auto first = call(c);
  ASSERT_TRUE(first.ok()) << first.error().message();
  size_t allocations = 0;
  {
    // With 0 nothing is made to fail; this pass just counts the allocations of a call that
    // succeeds, which tells the loop below how far to go.
    FailNthAllocation counting(0);
    auto counted = call(c);
    allocations = counting.count();
    ASSERT_TRUE(counted.ok()) << counted.error().message();
  }
  size_t failed_after_sending = 0;
  for (size_t n = 1; n <= allocations; ++n) {
    const size_t descriptors = open_descriptors();
    // Taken anew in every round, because the mock's list keeps growing; a longer list afterwards
    // means that the request had arrived before the allocation failed.
    const size_t requests = server.requests().size();
    // Empty until the call returns, since the exception leaves nothing to store. It is read only
    // where out_of_memory is false.
    std::optional<Expected<std::string, error::Error>> result;
    bool out_of_memory = false;
    {
      // The failure is armed for this block alone, so the checks after it can allocate freely.
      FailNthAllocation failing(n);
      try {
        result.emplace(call(c));
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    }
    // A call may get over a failed allocation, but then it has to deliver the complete content. An
    // error result is not accepted here: lack of memory must show as bad_alloc or not at all.
    if (!out_of_memory) {
      ASSERT_TRUE(result->ok()) << "allocation " << n << " failed, and the call ended with: "
                                << result->error().message();
      EXPECT_EQ(**result, content) << "allocation " << n;
    } else if (server.requests().size() > requests) {
      ++failed_after_sending;
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "allocation " << n;
  }
  // Among them, those of the body as it grew.
  EXPECT_GT(failed_after_sending, 5u);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(AiCall, KeyWithControlCharactersIsNeverSent) {
  MockAiServer server({completion("should not be reached")});
  // CR and LF would end the header line and let the rest of the key pass for a header of its own.
  // The key with a NUL needs its length given, because the constructor would otherwise stop at
  // that byte.
  for (const std::string& key : {std::string("sk\r\nX-Injected: 1"), std::string("sk\n"),
                                 std::string("sk\0x", 4), std::string("sk\x7f")}) {
    waits_.clear();
    config::AiConfig c = config(server);
    c.api_key = key;
    auto result = call(c);
    ASSERT_FALSE(result.ok());
    const auto* exhausted = result.error().get_if<error::Exhausted>();
    ASSERT_NE(exhausted, nullptr) << result.error().message();
    // The refusal is treated like a transport failure: the attempts and waits run their course,
    // though the server sees none of them. The error text must not hold even the start of the key.
    EXPECT_EQ(exhausted->attempts, 3u);
    EXPECT_EQ(result.error().message().find("sk"), std::string::npos) << result.error().message();
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  }
  EXPECT_TRUE(server.requests().empty());

  config::AiConfig tab = config(server);
  // A tab is the one control character that an HTTP header value may hold, so this key has to
  // arrive unchanged.
  tab.api_key = "sk\twith-tab";
  auto result = call(tab);
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk\twith-tab");
}

TEST_F(AiCall, RedirectsAreNotFollowed) {
  // Answers with a success, so a client that followed the redirect would return "followed" and
  // leave a request here.
  MockAiServer target({completion("followed")});
  for (const int status : {301, 302, 307, 308}) {
    MockReply redirect;
    redirect.status = status;
    redirect.headers = {{"Location", target.base_url() + "/chat/completions"}};
    MockAiServer server({redirect});
    auto result = call(config(server));
    ASSERT_FALSE(result.ok());
    const auto* s = result.error().get_if<error::Status>();
    ASSERT_NE(s, nullptr) << result.error().message();
    EXPECT_EQ(s->status, status);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(target.requests().empty());
  EXPECT_TRUE(waits_.empty());
}

// Plain http carries the key and the document in clear: only the loopback interface may be
// reached that way. A proxy on the mock catches any request that would leave the check, so a
// refused URL never reaches the network even if the check failed.
TEST_F(AiCall, PlainHttpOnlyToLoopbackHosts) {
  MockAiServer proxy({completion("through the proxy")});
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  struct Case {
    std::string base_url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9", true},
      {"http://127.200.3.4:9/v1", true},
      {"http://localhost:9", true},
      {"HTTP://LocalHost:9", true},
      {"http://[::1]:9", true},
      {"http://192.0.2.1/v1", false},
      {"http://api.example.com", false},
      {"http://localhost.example.com:9", false},
      {"http://127.0.0.1.example.com", false},
      {"http://[::ffff:127.0.0.1]:9", false},
      {"http://10.0.0.1", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    const size_t before = proxy.requests().size();
    // The config is made for the mock to get a key, a model and a single attempt; its address is
    // then replaced, so the mock is reached through the proxy variable alone.
    config::AiConfig conf = config(proxy, 1);
    conf.base_url = c.base_url;
    auto result = call(conf);
    EXPECT_EQ(result.ok(), c.allowed)
        << c.base_url << ": " << (result.ok() ? *result : result.error().message());
    EXPECT_EQ(proxy.requests().size(), before + (c.allowed ? 1 : 0)) << c.base_url;
    if (!c.allowed && !result.ok()) {
      EXPECT_NE(result.error().get_if<error::Exhausted>(), nullptr) << c.base_url;
    }
  }
  const auto requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  // A client that talks to a proxy over plain http puts the full URL in the request line, so this
  // target also shows which way the request went.
  EXPECT_EQ(requests[0].target, "http://127.0.0.1:9/chat/completions");
}

TEST_F(AiCall, ProxyFromUpperCaseVariablesAndNoProxyExceptions) {
  MockAiServer proxy({completion("proxied")});
  ::setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
  config::AiConfig c = config(proxy, 1);
  c.base_url = "http://localhost:9/v1";
  auto result = call(c);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "proxied");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://localhost:9/v1/chat/completions");

  // Excepted hosts are reached directly: nothing listens on port 9.
  ::setenv("NO_PROXY", "localhost", 1);
  // The same config now fails: the exception makes the client connect to port 9 itself, and the
  // proxy's count stays at one.
  result = call(c);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().get_if<error::Exhausted>(), nullptr);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(AiCall, ServerCertificatesAreVerified) {
  MockAiServer server({completion("over TLS")}, MockAiServer::Transport::Https);
  ASSERT_NE(server.port(), 0);
  {
    // The production client knows only the system's roots, which did not sign this certificate.
    const Client production(kLimits);
    std::vector<ChatMessage> messages;
    messages.push_back(ChatMessage::text("user", "hello"));
    // Called without the fixture's call(), which would use a client with the wait hook rather than
    // one built from the limits alone.
    auto result = production.call(config(server, 1), std::move(messages), false);
    ASSERT_FALSE(result.ok());
    ASSERT_NE(result.error().get_if<error::Exhausted>(), nullptr) << result.error().message();
    // The handshake fails before any HTTP is sent, so neither the key nor the messages reached the
    // server.
    EXPECT_TRUE(server.requests().empty());
  }
  // Verification covers the host name as well as the signature, so both spellings of the address
  // are tried with the mock's certificate as the trusted one.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    config::AiConfig c = config(server);
    c.base_url = "https://" + host + ":" + std::to_string(server.port());
    std::vector<ChatMessage> messages;
    messages.push_back(ChatMessage::text("user", "hello"));
    auto result = client(server.certificate().string()).call(c, std::move(messages), false);
    ASSERT_TRUE(result.ok()) << host << ": " << result.error().message();
    EXPECT_EQ(*result, "over TLS");
  }
  // One request for each host; the refused attempt of the production client adds none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AiCall, KeyAppearsInNoErrorOrLogRecord) {
  tavlo_test::LogCapture capture;
  MockReply drop;
  drop.drop = true;
  MockReply denied;
  denied.status = 401;
  denied.body = "{\"error\": \"invalid key\"}";
  MockReply garbage;
  garbage.body = "not json";
  // One reply for each way a call can fail here: transport, status, schema and truncation. Two
  // attempts let the first and the last go through a retry, so that what is logged on the way is
  // captured too.
  for (const MockReply& reply : {drop, denied, garbage, completion("x", "length")}) {
    MockAiServer server({reply});
    auto result = call(config(server, 2));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().find(kKey), std::string::npos);
  }
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
  }
}

// A gateway may echo the request in its reply, and a reply may hold anything where a field was
// expected. Whatever the error, the configured key and every bearer token are masked before the
// text is shown, also where the key stands across the point at which a long text is cut.
TEST_F(AiCall, KeyAndBearerTokensAreMaskedInEveryErrorText) {
  const std::string key(kKey);
  // Leaves 8 bytes before the cut. The mask "[redacted]" has 10, so "[redacte" is shown and 2
  // bytes are reported as left out. This pins the order: if the text were cut before it was
  // masked, the first 8 bytes of the key would stand there unrecognised.
  const std::string filler(kShownBodyBytes - 8, 'a');
  const auto reply = [](int status, std::string body) {
    MockReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // The column after the last string of a reply that fails there.
  const auto at_end = [](const std::string& body) {
    // find_last_of counts from 0 and columns count from 1, so this is the column of the closing
    // quote. It is taken from the body as sent, with the full key in it, because the reader counts
    // those bytes and not the masked text.
    return " at line 1 column " + std::to_string(body.find_last_of('"') + 1);
  };
  const std::string quoted_bearer = R"({"choices": "Bearer )" + key + R"("})";
  const std::string quoted_key = R"({"choices": [{"message": ")" + key + R"("}]})";
  const std::string quoted_long = R"({"choices": ")" + filler + key + R"("})";
  const std::string schema =
      "response did not match the expected schema: chat completion envelope: ";
  struct Case {
    const char* name;
    MockReply reply;
    std::string message;
  };
  // A bearer token is masked even if it is not the configured key, in either case of the word, and
  // the "==" at its end goes with it. The key itself is also masked where no "Bearer" stands
  // before it.
  const Case cases[] = {
      {"echoed header", reply(400, "POST /chat/completions\nAuthorization: Bearer " + key + "\n"),
       "AI endpoint responded with status 400: POST /chat/completions\\nAuthorization: Bearer "
       "[redacted]\\n"},
      {"another bearer token", reply(400, "authorization: bearer sk-SECRET-KEY-123=="),
       "AI endpoint responded with status 400: authorization: bearer [redacted]"},
      {"the bare key", reply(401, "{\"key\": \"" + key + "\"}"),
       "AI endpoint responded with status 401: {\"key\": \"[redacted]\"}"},
      {"the key across the cut", reply(500, filler + key),
       "AI endpoint responded with status 500: " + filler + "[redacte\xe2\x80\xa6 (2 more bytes)"},
      {"a quoted bearer token", reply(200, quoted_bearer),
       schema + "invalid type: string \"Bearer [redacted]\", expected a sequence" +
           at_end(quoted_bearer)},
      {"a quoted key", reply(200, quoted_key),
       schema + "invalid type: string \"[redacted]\", expected struct ResponseMessage" +
           at_end(quoted_key)},
      {"a quoted key across the cut", reply(200, quoted_long),
       schema + "invalid type: string \"" + filler + "[redacte\"\xe2\x80\xa6 (2 more bytes), " +
           "expected a sequence" + at_end(quoted_long)},
  };
  for (const Case& c : cases) {
    MockAiServer server({c.reply});
    auto result = call(config(server));
    ASSERT_FALSE(result.ok()) << c.name;
    const std::string message = result.error().message();
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(message.find("sk-"), std::string::npos) << c.name;
    // The stored body is longer than the text shown, so it is checked by itself: masking has to
    // reach the part after the cut as well.
    if (const auto* status = result.error().get_if<error::Status>()) {
      EXPECT_EQ(status->body.find("sk-"), std::string::npos) << c.name;
    }
  }
}

// Every text an error quotes from a reply is cut to the bound of a status body, and says how much
// it left out: a reply is up to 10 MiB, and hosts log these texts.
TEST_F(AiCall, QuotedReplyTextsAreCut) {
  MockReply huge;
  // 2048 of the 3000000 letters are shown, which leaves 2997952. The opening quote of the value is
  // column 24, so the closing one is 24 + 3000000 + 1 = 3000025.
  huge.body = R"({"choices":[{"message":")" + std::string(3'000'000, 'A') + R"("}]})";
  MockAiServer server({huge});
  auto result = call(config(server));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "response did not match the expected schema: chat completion envelope: invalid "
            "type: string \"" +
                std::string(kShownBodyBytes, 'A') +
                "\"\xe2\x80\xa6 (2997952 more bytes), expected struct ResponseMessage at line 1 "
                "column 3000025");
}

}  // namespace
}  // namespace morvel_shared::ai::http
