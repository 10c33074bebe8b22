/*
 * Decides from the first bytes whether the input is a PDF and which version it states. The path
 * variant only gathers the bytes, then hands them to the byte variant, which makes the decision
 * for both.
 */
#include "tavlo/detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "morvel_shared/utf8.h"

namespace tavlo::detect {
namespace {

// Bytes read from a file's head: the header line of any PDF fits, and so does a short buffer.
constexpr size_t kHeadBytes = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Closes the descriptor on every road out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    // A failed open leaves a negative descriptor, and there is nothing to close then.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<DetectedFormat> detect_format_from_bytes(std::span<const uint8_t> head) {
  static constexpr std::string_view kMagic = "%PDF-";
  if (head.size() < 8 ||
      std::string_view(reinterpret_cast<const char*>(head.data()), kMagic.size()) != kMagic) {
    return Error::unknown_format();
  }
  std::string version = morvel_shared::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(head.data()) + kMagic.size(), 3));
  // Each replaced invalid byte grows to three bytes, so the size test also turns away text that
  // was not plain. "1.7" passes, "1.x" does not.
  if (version.size() == 3 && is_digit(version[0]) && version[1] == '.' && is_digit(version[2])) {
    return DetectedFormat{Format::Pdf, std::move(version)};
  }
  return Error::unsupported_version(std::move(version));
}

Result<DetectedFormat> detect_format_from_path(std::string_view path) {
  // The C string given to open would end at the NUL and name a different file.
  if (path.find('\0') != std::string_view::npos) {
    return Error::io("file name contained an unexpected NUL byte");
  }
  const std::string name(path);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Error::io_os(errno);

  std::array<uint8_t, kHeadBytes> head{};
  size_t filled = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full.
  while (filled < head.size()) {
    const ssize_t n = ::read(file.get(), head.data() + filled, head.size() - filled);
    if (n < 0) {
      // A signal interrupted the call before any data arrived; try again.
      if (errno == EINTR) continue;
      return Error::io_os(errno);
    }
    if (n == 0) return Error::io("failed to fill whole buffer");
    filled += static_cast<size_t>(n);
  }
  return detect_format_from_bytes(head);
}

}  // namespace tavlo::detect
