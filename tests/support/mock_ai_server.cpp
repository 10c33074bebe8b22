/*
 * Runs a Python chat endpoint as a child process and gives tests its address and its log. The
 * constructor writes the replies to a JSON file in a fresh temporary folder, adds a certificate
 * for TLS, starts the script and waits for it to print its port. Requests come back through a log
 * file in that folder, parsed anew at each call. The destructor stops the child before it deletes
 * the folder. The proxy guard stands apart and changes the environment of the whole process.
 */
#include "support/mock_ai_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "morvel_shared/base64.h"

extern char** environ;

namespace tavlo_test {
namespace {

// REQUEST_METHOD names no proxy, but some HTTP clients treat HTTP_PROXY differently when it is
// set, as it is under CGI.
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                           "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};

// The interpreter that scripts/install-deps installs, else the first on PATH.
std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string decode_base64(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = value(c);
    // Padding, line breaks and other characters outside the alphabet are skipped.
    if (v < 0) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    // A byte is taken as soon as eight bits are there. "TWE=" gives 'M' after two characters with
    // 4 bits left over, then 'a' with 2 bits left, which are dropped.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Runs a program to its end with its output discarded; true when it exits with 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns its error number. A program that fails to start only inside the child
  // shows up as a nonzero exit status below instead.
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

MockReply completion(const std::string& content, const std::string& finish_reason) {
  nlohmann::json choice = {{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", content}}}};
  // No finish reason is sent as JSON null, which a client can tell from an empty string.
  choice["finish_reason"] =
      finish_reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(finish_reason);
  // Members a real endpoint sends and the client must step over.
  const nlohmann::json reply = {
      {"id", "chatcmpl-1"},    {"object", "chat.completion"},
      {"created", 1700000000}, {"model", "mock"},
      {"choices", {choice}},   {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}}}};
  MockReply r;
  r.body = reply.dump();
  return r;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

MockAiServer::MockAiServer(std::vector<MockReply> replies, std::vector<ImageReplies> by_image,
                           Transport transport)
    : transport_(transport) {
  // mkdtemp writes the final name over the six X's, so it needs a string it may change.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-mock-ai-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return;
  }
  // Set only once the folder exists; while it is empty the destructor deletes nothing.
  dir_ = pattern;

  const auto script_of = [](const std::vector<MockReply>& list) {
    nlohmann::json script = nlohmann::json::array();
    for (const MockReply& r : list) {
      nlohmann::json entry = {{"status", r.status}};
      // One body form is written per reply: raw bytes win over a fill, and a fill over the text.
      // Raw bytes go as base64 because a JSON string must be valid UTF-8, and a fill goes as one
      // character and a count, which keeps the script small for huge bodies.
      if (r.raw_body) {
        entry["body_b64"] = morvel_shared::base64::encode(*r.raw_body);
      } else if (r.fill) {
        entry["fill"] = std::string(1, r.fill->first);
        entry["fill_size"] = r.fill->second;
      } else {
        entry["body"] = r.body;
      }
      entry["headers"] = nlohmann::json::array();
      for (const auto& [name, value] : r.headers) entry["headers"].push_back({name, value});
      if (r.delay_ms > 0) entry["delay_ms"] = r.delay_ms;
      if (r.drop) entry["drop"] = true;
      if (r.no_length) entry["no_length"] = true;
      script.push_back(entry);
    }
    return script;
  };
  nlohmann::json script = script_of(replies);
  // The script is a bare array when no images are given and an object with both lists otherwise.
  if (!by_image.empty()) {
    nlohmann::json images = nlohmann::json::array();
    for (const ImageReplies& entry : by_image) {
      images.push_back({{"image_b64", morvel_shared::base64::encode(entry.image)},
                        {"replies", script_of(entry.replies)}});
    }
    script = {{"replies", std::move(script)}, {"by_image", std::move(images)}};
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child starts.
  std::ofstream(dir_ / "script.json") << script.dump();

  std::vector<std::string> argv = {
      python(), std::string(TAVLO_SOURCE_DIR) + "/tests/support/mock_ai_server.py",
      (dir_ / "script.json").string(), (dir_ / "requests.log").string()};
  if (transport == Transport::Https) {
    const std::string key = (dir_ / "key.pem").string();
    if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
              certificate().string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
              "subjectAltName=DNS:localhost,IP:127.0.0.1"})) {
      ADD_FAILURE() << "openssl could not make a test certificate";
      return;
    }
    argv.insert(argv.end(), {"--tls", certificate().string(), key});
  }

  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // These pointers lead into the strings of `argv`, which must not change from here until the
  // spawn.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: the pipe's write end becomes standard output
  // first, and only then are the two original descriptors closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // A failed spawn leaves the pid unspecified, and the destructor would signal whatever it held.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0];
    return;
  }
  // The first line is the port, written once the server listens.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // The line may arrive in pieces, and each wait lasts up to 20 seconds. As the parent has closed
  // its own write end, a child that dies early makes read return 0 and ends the loop at once.
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) > 0) {
    std::array<char, 64> buf;
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    line.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(out[0]);
  // atoi gives 0 for an empty or unreadable line, so a timeout and an early exit both end in the
  // check below. The pid stays set, and the destructor still stops the child.
  const int port = std::atoi(line.c_str());
  if (port <= 0 || port > 65535) {
    ADD_FAILURE() << "the mock AI server did not start";
    return;
  }
  port_ = static_cast<uint16_t>(port);
}

MockAiServer::~MockAiServer() {
  // The test is vital: kill with a pid of -1 signals every process the caller has permission to
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code form reports a failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string MockAiServer::base_url() const {
  return (transport_ == Transport::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::vector<ReceivedRequest> MockAiServer::requests() const {
  std::vector<ReceivedRequest> out;
  // When the log does not exist, the loop reads no line and the list is empty.
  std::ifstream log(dir_ / "requests.log");
  std::string line;
  while (std::getline(log, line)) {
    const auto entry = nlohmann::json::parse(line);
    ReceivedRequest r;
    r.method = entry.at("method").get<std::string>();
    r.target = entry.at("target").get<std::string>();
    for (const auto& h : entry.at("headers")) {
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    r.body = decode_base64(entry.at("body_b64").get<std::string>());
    // An entry without an "image" member counts as carrying none of the scripted images.
    r.image = entry.value("image", -1);
    out.push_back(std::move(r));
  }
  return out;
}

// No other thread should use the environment while this runs or while the destructor does, as
// setenv and unsetenv are not guarded against a getenv elsewhere.
ScopedProxyFreeEnvironment::ScopedProxyFreeEnvironment() {
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    // An unset variable is saved as none, apart from one set to an empty value, so the destructor
    // can bring back either state.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
}

ScopedProxyFreeEnvironment::~ScopedProxyFreeEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace tavlo_test
