/*
 * Sends one chat request as a POST through a libcurl loaded at run time and returns the text of
 * the first choice in the reply. Client::call does the set-up once, keeping the first obstacle in
 * `blocked`, then loops over attempts. Each attempt is one perform, where collect fills the shared
 * ReplySink and read_response parses it, passing a single Reader down from the choices to the
 * message. The set-up order matters: fork check, library, thread storage, global initialisation,
 * then the handle, whose options point into locals of the call.
 */
#include "morvel_shared/ai/http.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "morvel_shared/ai/curl_library.h"
#include "morvel_shared/json/writer.h"
#include "morvel_shared/thread_storage.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::ai::http {
namespace {

using json::Disclosure;
using json::Reader;
using json::ReadResult;

// A name's position in these tables is the field index that read_struct hands to its callback. The
// test for field 1 in read_choice therefore means finish_reason, and reordering a table needs the
// same change in the callback.
constexpr std::string_view kResponseFields[] = {"choices"};
constexpr std::string_view kChoiceFields[] = {"message", "finish_reason"};
constexpr std::string_view kMessageFields[] = {"content"};

ReadResult<ResponseMessage> read_message(Reader& reader) {
  ResponseMessage message;
  const Reader::StructShape shape{"struct ResponseMessage", kMessageFields,
                                  /*skip_unknown_fields=*/true, /*short_array_ok=*/true};
  // No missing-field check follows this read, unlike in read_choice: content starts out empty and
  // simply stays so when the member is absent.
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t, Disclosure d) {
    // Absent content is the empty text, but a null one is no text at all.
    if (reader.peek() == 'n') return ReadResult<void>(reader.invalid_type(d, "a string"));
    auto text = reader.optional_string(d);
    if (!text) return ReadResult<void>(std::move(text).error());
    // There are two levels to unwrap, the result and the optional inside it. The inner one holds a
    // text because null was turned away above.
    message.content = std::move(**text);
    return ReadResult<void>();
  });
  if (!read) return std::move(read).error();
  return message;
}

ReadResult<Choice> read_choice(Reader& reader) {
  // Kept optional while reading, so that an absent message can be told from one whose content is
  // empty. The first is an error below, the second is accepted.
  std::optional<ResponseMessage> message;
  std::optional<std::string> finish_reason;
  const Reader::StructShape shape{"struct Choice", kChoiceFields, /*skip_unknown_fields=*/true,
                                  /*short_array_ok=*/false};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t field, Disclosure d) {
    if (field == 1) return json::read_into(reader.optional_string(d), finish_reason);
    auto m = read_message(reader);
    if (!m) return ReadResult<void>(std::move(m).error());
    message = std::move(*m);
    return ReadResult<void>();
  });
  if (!read) return std::move(read).error();
  if (!message) return reader.error("missing field `message`");
  return Choice{std::move(*message), std::move(finish_reason)};
}

// Reads the array with the cursor on its first character. End of input gets a message of its own,
// because there is no value whose type could be named. An empty array is accepted here and gives
// an empty list, which perform then reports as a schema error.
ReadResult<std::vector<Choice>> read_choices(Reader& reader, Disclosure disclosure) {
  if (reader.peek() != '[') {
    if (reader.peek() < 0) return reader.error("EOF while parsing a value");
    return reader.invalid_type(disclosure, "a sequence");
  }
  if (auto entered = reader.enter(); !entered) return std::move(entered).error();
  std::vector<Choice> choices;
  // `first` tells next_element whether an element may come without a comma before it. The loop
  // ends only by returning, at the closing bracket or at the first error.
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) return choices;
    auto choice = read_choice(reader);
    if (!choice) return std::move(choice).error();
    choices.push_back(std::move(*choice));
  }
}

// Expects the writer to stand where a value is due, and closes every object and array it opens, so
// calls can follow one another inside the messages array.
void write_message(json::Writer& w, const ChatMessage& message) {
  w.begin_object();
  w.key("role");
  w.string(message.role);
  w.key("content");
  w.begin_array();
  for (const ContentPart& part : message.content) {
    w.begin_object();
    w.key("type");
    if (const auto* text = std::get_if<TextPart>(&part)) {
      w.string("text");
      w.key("text");
      w.string(text->text);
    } else {
      w.string("image_url");
      w.key("image_url");
      w.begin_object();
      w.key("url");
      // ContentPart has just two alternatives, so what is not text must be an image. A third
      // alternative would make this std::get throw until it has a branch of its own.
      w.string(std::get<ImagePart>(part).url);
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Folds ASCII letters only and does not depend on the locale: 'A' is 65, and 65 + 32 is 97, 'a'.
// The four-iterator form of std::equal also compares lengths, so a mere prefix does not match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// 127.0.0.0/8, ::1 and the name localhost, which libcurl resolves to those addresses itself.
bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_case(host, "localhost")) return true;
  // An IPv6 address counts only in brackets, the form it has in a URL; a bare ::1 falls through to
  // the IPv4 test and fails. The size test comes first because front and back are undefined on an
  // empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // inet_pton needs a terminated string, which a view does not promise, hence the copy here and
    // for IPv4 below.
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  const std::string text(host);
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

using curl_library::CurlLibrary;

// The loaded libcurl; only reached once system_library() has succeeded.
const CurlLibrary& curl() { return *curl_library::system_library(); }

// Each kind of libcurl object has its own release function, picked here by overload. unique_ptr
// does not call its deleter on null, which Client::call relies on: when the library failed to
// load, its pointers are all null and curl() is not reached on the way out.
struct CurlDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
  void operator()(CURLU* h) const { curl().url_cleanup(h); }
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
  void operator()(char* s) const { curl().free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// What collect and perform share: libcurl hands collect a pointer to it. The body never grows
// beyond max_bytes, and collect's length check depends on that. Both flags record why collect
// aborted, since the transfer's result code alone would not tell.
struct ReplySink {
  std::string body;
  size_t max_bytes = 0;
  bool too_long = false;
  // The body could not grow: thrown again once libcurl has returned, since an exception must not
  // pass through its frames.
  bool out_of_memory = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const size_t length = size * count;
  // The subtraction cannot wrap, as the body is never longer than the limit, while adding the two
  // lengths could. With a limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 aborts.
  // A chunk is taken whole or not at all.
  if (length > sink->max_bytes - sink->body.size()) {
    sink->too_long = true;
    return 0;  // any count but the one given aborts the transfer
  }
  try {
    sink->body.append(data, length);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  return length;
}

// What makes every attempt fail before anything is sent, if anything does.
std::optional<std::string> check_endpoint(CURLU* url, std::string& scheme) {
  // No value means the endpoint may be used. The scheme is handed back in lower case, which
  // proxy_settings and over_tls expect when they compare it with "https".
  char* part = nullptr;
  if (curl().url_get(url, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return "URL has no scheme";
  // The string libcurl allocated is owned by a temporary, which frees it at the end of this
  // statement, after assign has copied the text.
  scheme.assign(CurlPtr<char>(part).get());
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme == "https") return std::nullopt;
  if (scheme != "http") return fmt::format("URL scheme `{}` is not supported: use https", scheme);
  // In clear text the bearer key and the document would be readable on the way.
  if (curl().url_get(url, CURLUPART_HOST, &part, 0) != CURLUE_OK) return "URL has no host";
  // libcurl gives an IPv6 host with its brackets, the form is_loopback_host looks for.
  const CurlPtr<char> host(part);
  if (!is_loopback_host(host.get())) {
    return "plain http is only used for a loopback host: use https";
  }
  return std::nullopt;
}

long timeout_ms(std::chrono::nanoseconds timeout) {
  // Rounds up, so a positive timeout does not get shorter or drop to zero: 1,500,000 ns become 2
  // ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  // libcurl reads 0 as "no limit": an attempt with no time left times out at once instead.
  if (ms < 1) return 1;
  // long has 32 bits on some platforms, where a very long timeout would not fit and is held at the
  // maximum instead.
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

// Whether the attempt's connection is made over TLS: to an https endpoint, or through an https
// proxy.
bool over_tls(std::string_view scheme, std::string_view proxy) {
  constexpr std::string_view kTls = "https://";
  if (scheme == "https") return true;
  if (proxy.size() < kTls.size()) return false;
  for (size_t i = 0; i < kTls.size(); ++i) {
    const char c = proxy[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kTls[i]) return false;
  }
  return true;
}

// The attempt's outcome: the reply text, or an error; Transport and Truncated are retried.
Expected<std::string, error::Error> perform(CURL* handle, curl_library::ConnectionSetUp& connecting,
                                            ReplySink& sink, const char* errbuf,
                                            size_t max_reply_depth, std::string_view api_key) {
  // All attempts share one sink, so what the last attempt left must go first. Otherwise a retry
  // would append to the old body or report an old failure.
  sink.body.clear();
  sink.too_long = false;
  sink.out_of_memory = false;
  // Ended by libcurl once the connection (new or kept) is ready, or here when the transfer
  // returns without one.
  connecting.begin();
  const CURLcode rc = curl().easy_perform(handle);
  connecting.end();
  if (sink.out_of_memory) throw std::bad_alloc();
  // The limit can trip in two places: in collect, as the bytes are counted, or in libcurl itself
  // by way of CURLOPT_MAXFILESIZE_LARGE. The flags are tested before the general rc check, because
  // an abort by collect also comes back as an error code and would be reported as a plain write
  // failure.
  if (sink.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
    return error::Error::transport(
        fmt::format("reply body is longer than {} bytes", sink.max_bytes));
  }
  if (rc != CURLE_OK) {
    const char* what = curl().easy_strerror(rc);
    // The caller empties errbuf before each attempt, so text found here belongs to this transfer
    // and adds detail to the general message.
    return error::Error::transport(errbuf[0] != '\0' ? fmt::format("{}: {}", what, errbuf)
                                                     : std::string(what));
  }
  // Comes before the status check, so a body that is not UTF-8 is a transport failure and is
  // retried even when the status alone would have ended the call.
  if (!utf8::is_valid(sink.body)) {
    return error::Error::transport("reply body is not valid UTF-8");
  }
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 302 ends up here as well. The clamp keeps the narrowing from
  // wrapping: 70000 would otherwise become 4464.
  if (status < 200 || status > 299) {
    return error::Error::status(static_cast<uint16_t>(std::clamp(status, 0L, 65535L)),
                                std::move(sink.body));
  }
  auto reply = read_response(sink.body, max_reply_depth, reply_quoting(api_key));
  if (!reply) {
    return error::Error::schema(fmt::format("chat completion envelope: {}", reply.error().message));
  }
  if (reply->choices.empty()) return error::Error::schema("response had no choices");
  Choice& first = reply->choices.front();
  // Tested before the content is handed out, so a reply cut short by the length limit is discarded
  // and not returned as if it were whole.
  if (first.finish_reason == "length") return error::Error::truncated();
  return std::move(first.message.content);
}

}  // namespace

ChatMessage ChatMessage::text(std::string_view role, std::string_view text) {
  ChatMessage message{std::string(role), {}};
  message.content.emplace_back(TextPart{std::string(text)});
  return message;
}

Expected<std::string, ChatRequest::WriteError> ChatRequest::to_json() const {
  std::string out;
  json::Writer w(out, /*compact=*/false);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("messages");
  w.begin_array();
  for (const ChatMessage& message : messages) write_message(w, message);
  w.end_array();
  if (json_object_format) {
    w.key("response_format");
    w.begin_object();
    w.key("type");
    w.string("json_object");
    w.end_object();
  }
  w.end_object();
  // The error is asked for once, after the last value, so no write in between needs a check. On
  // failure the partly built text is dropped.
  if (w.error()) return WriteError{*w.error()};
  return out;
}

json::Quoting reply_quoting(std::string_view api_key) {
  return json::Quoting{error::kShownBodyBytes, /*mask_secrets=*/true, api_key};
}

Expected<ChatCompletionResponse, json::ReadError> read_response(std::string_view body,
                                                                size_t max_depth,
                                                                json::Quoting quoting) {
  Reader reader(body, max_depth, quoting);
  // Tells an absent list, an error below, from an empty one, which is returned to the caller as it
  // is.
  std::optional<std::vector<Choice>> choices;
  const Reader::StructShape shape{"struct ChatCompletionResponse", kResponseFields,
                                  /*skip_unknown_fields=*/true, /*short_array_ok=*/false};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t, Disclosure d) {
    auto list = read_choices(reader, d);
    if (!list) return ReadResult<void>(std::move(list).error());
    choices = std::move(*list);
    return ReadResult<void>();
  });
  if (!read) return std::move(read).error();
  if (!choices) return reader.error("missing field `choices`");
  if (auto end = reader.end(); !end) return std::move(end).error();
  return ChatCompletionResponse{std::move(*choices)};
}

std::string endpoint_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return fmt::format("{}/chat/completions", base_url);
}

std::chrono::milliseconds retry_wait(uint32_t failed_attempt) {
  // Attempts 1, 2 and 5 give 200, 400 and 3200 ms; attempt 6 would give 6400 and is cut to 5000.
  // Attempt 0 counts as attempt 1. Stopping at 16 doublings keeps the shift within the 64-bit
  // width and the product small, at most 13,107,200 ms before the cap.
  const uint32_t doublings = std::min<uint32_t>(failed_attempt == 0 ? 0 : failed_attempt - 1, 16);
  return std::min(std::chrono::milliseconds(200) * (int64_t{1} << doublings),
                  std::chrono::milliseconds(5000));
}

ProxySettings proxy_settings(std::string_view scheme,
                             const std::function<const char*(const char*)>& getenv) {
  const auto first_set = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* name : names) {
      const char* value = getenv(name);
      // Returning builds a std::string, so the settings hold copies and do not depend on what
      // happens to the environment later.
      if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
  };
  ProxySettings settings;
  if (scheme == "https") {
    settings.proxy = first_set({"https_proxy", "HTTPS_PROXY"});
  } else if (getenv("REQUEST_METHOD") != nullptr) {
    settings.proxy = first_set({"http_proxy"});
  } else {
    settings.proxy = first_set({"http_proxy", "HTTP_PROXY"});
  }
  // Also reached inside a CGI request where only HTTP_PROXY was set: that variable is passed over,
  // and all_proxy may still supply a proxy.
  if (settings.proxy.empty()) settings.proxy = first_set({"all_proxy", "ALL_PROXY"});
  settings.no_proxy = first_set({"no_proxy", "NO_PROXY"});
  return settings;
}

Expected<std::string, error::Error> Client::call(const config::AiConfig& config,
                                                 std::vector<ChatMessage> messages,
                                                 bool json_mode) const {
  // A configured count of 0 still makes one attempt.
  const uint32_t attempts = std::max<uint32_t>(config.max_attempts, 1);

  // Everything below belongs to this call. What the handle points into is declared before it,
  // so the handle goes first; it keeps its connections between attempts.
  std::optional<std::string> blocked;
  // Outlives the handle, whose callbacks point to it.
  curl_library::ConnectionSetUp connecting;
  if (const char* why = curl_library::forked_midway()) blocked = why;
  const auto& library = curl_library::system_library();
  // Each step tests `blocked` first, both to keep the earliest reason and because curl() may not
  // be used when the library did not load.
  if (!blocked && !library) blocked = library.error();
  // libcurl and the libraries it brings were loaded after this thread was prepared, and have
  // thread-local storage of their own.
  if (!blocked && !thread_storage::prepare()) throw std::bad_alloc();
  const CurlPtr<CURLU> url(blocked ? nullptr : curl().url());
  CurlPtr<curl_slist> headers;
  std::string body;
  ReplySink sink;
  sink.max_bytes = limits_.max_reply_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  ProxySettings proxy;
  if (!blocked && curl_library::global_init(curl()) != CURLE_OK) {
    blocked = "the HTTPS client could not be initialised";
  }
  const CurlPtr<CURL> handle(blocked ? nullptr : curl_library::new_handle(curl()));
  if (!blocked && !handle) blocked = "the HTTPS client could not be initialised";

  std::string scheme;
  if (!blocked) {
    // The URL is parsed below with no flags, so libcurl does not guess a scheme: a base URL
    // without one is refused as invalid.
    const std::string text = endpoint_url(config.base_url);
    if (!url) {
      blocked = "the HTTPS client could not be initialised";
    } else if (const CURLUcode uc = curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
               uc != CURLUE_OK) {
      blocked = fmt::format("invalid URL: {}", curl().url_strerror(uc));
    } else {
      blocked = check_endpoint(url.get(), scheme);
    }
  }
  // libcurl would send a line break inside the header as it is, starting a header of the key's
  // choosing; the key itself is never named.
  if (!blocked && std::any_of(config.api_key.begin(), config.api_key.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast. Tab is let through, as header values may contain it.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
      })) {
    blocked = "the API key holds a control character and cannot be sent in a header";
  }
  if (!blocked) {
    // The messages are moved out here, so the body is built once and the same bytes serve every
    // attempt.
    auto json = ChatRequest{config.model, std::move(messages), json_mode}.to_json();
    if (json) {
      body = std::move(*json);
    } else {
      blocked = fmt::format("request body: {}", json.error().message);
    }
  }

  if (!blocked) {
    const auto add_header = [&](const std::string& line) {
      // On failure slist_append returns null and leaves the old list alone, so `headers` still
      // owns it. On success it returns the head, normally the pointer already held, which is why
      // release comes before reset: a plain reset would free the very list just extended.
      curl_slist* next = curl().slist_append(headers.get(), line.c_str());
      if (next == nullptr) {
        blocked = "the HTTPS client could not be initialised";
        return;
      }
      (void)headers.release();
      headers.reset(next);
    };
    add_header("Authorization: Bearer " + config.api_key);
    add_header("Content-Type: application/json; charset=utf-8");
    // No "100-continue" round trip before a large body.
    add_header("Expect:");
    proxy = proxy_settings(scheme, [](const char* name) { return std::getenv(name); });
  }
  // Waits until the proxy is known, since an https proxy means TLS even when the endpoint itself
  // is plain http.
  const bool tls = over_tls(scheme, proxy.proxy);
  if (!blocked && tls && curl().tls_init != nullptr) {
    if (const char* why = curl_library::forked_during_connection()) blocked = why;
  }
  if (!blocked) {
    CURL* h = handle.get();
    // libcurl's setopt is variadic, so each argument must already have the type the option reads:
    // long for the switches, curl_off_t for the sizes, a typed null pointer for the path.
    const auto setopt = curl().easy_setopt;
    // A size_t above the maximum of curl_off_t would turn negative in the cast, so it is held at
    // that maximum.
    const curl_off_t max_bytes = static_cast<curl_off_t>(std::min<size_t>(
        limits_.max_reply_bytes, static_cast<size_t>(std::numeric_limits<curl_off_t>::max())));
    // Once one option fails, `set` stays false and the && skips the rest, so a handle that is only
    // partly configured is not used.
    bool set = setopt(h, CURLOPT_CURLU, url.get()) == CURLE_OK;
    set = set && setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    set = set && setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Error statuses must arrive as ordinary replies, so that perform can put their body into the
    // error. Redirects stay off, so the key and the messages are not sent on to wherever a reply
    // points.
    set = set && setopt(h, CURLOPT_FAILONERROR, 0L) == CURLE_OK;
    set = set && setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms(config.timeout)) == CURLE_OK;
    set = set && setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    set = set && setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // CAPATH is cleared along with setting the file; otherwise certificates from the default
    // directory would be trusted as well.
    if (!seams_.ca_file.empty()) {
      set = set && setopt(h, CURLOPT_CAINFO, seams_.ca_file.c_str()) == CURLE_OK;
      set = set && setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) == CURLE_OK;
    }
    // Set explicitly, so libcurl does not read the environment by rules of its own.
    set = set && setopt(h, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK;
    set = set && setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK;
    set = set && setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    set = set && setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    set = set &&
          setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    // libcurl keeps this pointer and does not copy the data, so `body` must stay unchanged until
    // the last attempt is over. The size is set separately, so no terminating zero is relied on.
    set = set && setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    // Lets libcurl give up as soon as the announced length is too large. collect still counts,
    // because a reply need not announce one.
    set = set && setopt(h, CURLOPT_MAXFILESIZE_LARGE, max_bytes) == CURLE_OK;
    set = set && setopt(h, CURLOPT_WRITEFUNCTION, &collect) == CURLE_OK;
    set = set && setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    set = set && setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
    set = set && connecting.watch(curl(), h, tls);
    if (!set) blocked = "the HTTPS client could not be configured";
  }

  // A reply may echo the request: no error leaves with the key in it.
  const auto failed = [&](error::Error failure) -> Expected<std::string, error::Error> {
    return std::move(failure).masked(config.api_key);
  };
  // With three attempts that all fail in transport, the pauses are 200 and 400 ms and the third
  // failure returns Exhausted. A truncated reply on the last attempt is returned as it is. Any
  // other error ends the call at once.
  for (uint32_t n = 1;; ++n) {
    errbuf[0] = '\0';
    // A blocked call runs through the same loop as a failing transfer, pauses included, and its
    // reason is the transport error that ends up in Exhausted.
    auto outcome = blocked ? Expected<std::string, error::Error>(error::Error::transport(*blocked))
                           : perform(handle.get(), connecting, sink, errbuf,
                                     limits_.max_reply_depth, config.api_key);
    if (outcome) return outcome;
    const error::Error& failure = outcome.error();
    if (const auto* transport = failure.get_if<error::Transport>()) {
      if (n >= attempts) return failed(error::Error::exhausted(attempts, *transport));
    } else if (failure.get_if<error::Truncated>() != nullptr) {
      if (n >= attempts) return failed(std::move(outcome).error());
    } else {
      return failed(std::move(outcome).error());
    }
    const auto wait = retry_wait(n);
    if (seams_.sleeper) {
      seams_.sleeper(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace morvel_shared::ai::http
