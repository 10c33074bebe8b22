#include "morvel_shared/refine/cmark.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>

namespace morvel_shared::refine::cmark {

namespace {

// cmark-gfm aborts when one of its buffers would pass INT32_MAX / 2 bytes. A block's buffer holds
// its lines with at most one tab each widened into three spaces, no more than twice the text, so
// text of up to a quarter of that is safe.
constexpr size_t kMaxParsedBytes = INT32_MAX / 4;

void check(morvel_cmark_status status) {
  if (status == MORVEL_CMARK_OUT_OF_MEMORY) throw std::bad_alloc();
  if (status != MORVEL_CMARK_OK) throw std::runtime_error("cmark-gfm extension missing");
}

}  // namespace

void Document::ArenaDeleter::operator()(morvel_cmark_arena* arena) const {
  morvel_cmark_arena_release(arena);
  delete arena;
}

Document::Document() : arena_(new morvel_cmark_arena) { morvel_cmark_arena_init(arena_.get()); }

// The tree is not walked: its blocks all belong to the arena, whether or not it was finished.
Document::~Document() = default;

Document::Iter Document::iter(cmark_node* root) const {
  cmark_iter* it = nullptr;
  check(morvel_cmark_iter_new(arena_.get(), root, &it));
  return Iter(it);
}

std::string_view Document::literal(cmark_node* node) const {
  return text_of(morvel_cmark_get_literal, node);
}

std::string_view Document::url(cmark_node* node) const {
  return text_of(morvel_cmark_get_url, node);
}

std::string_view Document::title(cmark_node* node) const {
  return text_of(morvel_cmark_get_title, node);
}

std::string_view Document::fence_info(cmark_node* node) const {
  return text_of(morvel_cmark_get_fence_info, node);
}

std::string_view Document::text_of(TextGetter getter, cmark_node* node) const {
  const char* value = nullptr;
  check(getter(arena_.get(), node, &value));
  return value != nullptr ? std::string_view(value) : std::string_view();
}

void Document::set_url(cmark_node* node, const char* url) const {
  check(morvel_cmark_set_url(arena_.get(), node, url));
}

Document parse(std::string_view markdown) {
  if (markdown.size() > kMaxParsedBytes) throw std::length_error("text too long for cmark-gfm");
  check(morvel_cmark_register_extensions());
  static constexpr const char* kExtensions[] = {"table", "strikethrough"};
  Document doc;
  cmark_node* root = nullptr;
  check(morvel_cmark_parse(doc.arena_.get(), markdown.data(), markdown.size(), CMARK_OPT_SOURCEPOS,
                           kExtensions, std::size(kExtensions), &root));
  doc.root_ = root;
  return doc;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  // Made for every parse of the pass: sized once rather than grown line by line.
  starts_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

std::optional<size_t> LineIndex::line_start(int line) const {
  if (line < 1) return std::nullopt;
  const auto index = static_cast<size_t>(line - 1);
  if (index < starts_.size()) return starts_[index];
  if (index == starts_.size()) return text_.size();
  return std::nullopt;
}

std::optional<size_t> LineIndex::offset(int line, int column) const {
  const auto start = line_start(line);
  if (!start || column < 1) return std::nullopt;
  const size_t at = *start + static_cast<size_t>(column - 1);
  if (at >= text_.size()) return std::nullopt;
  return at;
}

bool is_type(cmark_node* node, std::string_view type_name) {
  const char* name = cmark_node_get_type_string(node);
  return name != nullptr && type_name == name;
}

}  // namespace morvel_shared::refine::cmark

// The arena's blocks come from operator new, as the rest of the library's memory does; its
// alignment is what the block headers keep for the blocks after them.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t));
extern "C" void* morvel_cmark_block_allocate(size_t size) {
  return ::operator new(size, std::nothrow);
}

extern "C" void morvel_cmark_block_release(void* block) { ::operator delete(block); }
