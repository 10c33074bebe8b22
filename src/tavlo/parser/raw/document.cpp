#include "tavlo/parser/raw/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <unordered_set>

#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raw/stream.h"
#include "tavlo/parser/raw/tokenizer.h"
#include "tavlo/parser/raw/xref.h"

namespace tavlo::parser::raw {
namespace {

// The identity named by an "N G obj" wrapper at the offset, if one stands there.
std::optional<std::pair<uint64_t, uint64_t>> read_wrapper(Bytes data, size_t offset) {
  auto digits = [&](size_t* p) -> std::optional<uint64_t> {
    uint64_t value = 0;
    const size_t start = *p;
    for (; *p < data.size() && data[*p] >= '0' && data[*p] <= '9'; ++*p) {
      if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
          __builtin_add_overflow(value, uint64_t(data[*p] - '0'), &value)) {
        return std::nullopt;
      }
    }
    if (*p == start) return std::nullopt;
    return value;
  };
  size_t p = tokenizer::skip_whitespace(data, offset);
  auto number = digits(&p);
  if (!number) return std::nullopt;
  p = tokenizer::skip_whitespace(data, p);
  auto generation = digits(&p);
  if (!generation) return std::nullopt;
  p = tokenizer::skip_whitespace(data, p);
  if (p > data.size() || data.size() - p < 3 || std::memcmp(data.data() + p, "obj", 3) != 0) {
    return std::nullopt;
  }
  if (p + 3 < data.size() && !tokenizer::is_whitespace(data[p + 3]) &&
      !tokenizer::is_delimiter(data[p + 3])) {
    return std::nullopt;
  }
  return std::pair{*number, *generation};
}

void decrypt_bytes(std::vector<uint8_t>& bytes, crypt::Method method,
                   const std::vector<uint8_t>& key) {
  switch (method) {
    case crypt::Method::Identity:
      return;
    case crypt::Method::Rc4:
      bytes = crypt::rc4_crypt(key, bytes);
      return;
    case crypt::Method::Aes128:
      if (auto plain = crypt::decrypt_aes128(key, bytes)) bytes = std::move(*plain);
      return;
  }
}

bool is_header_space(uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// The version after "%PDF-", up to the first white space.
Result<std::string> read_version(Bytes data) {
  if (data.size() < 8 || std::memcmp(data.data(), "%PDF-", 5) != 0) {
    return Error::unknown_format();
  }
  size_t end = 5;
  while (end < data.size() && !is_header_space(data[end])) ++end;
  const Bytes version = data.subspan(5, end - 5);
  if (!morvel_shared::utf8::is_valid(as_chars(version))) {
    return Error::parse("invalid version string");
  }
  return std::string(as_chars(version));
}

// Where the object starting at `offset` must end: at the next start after it, else at `end`.
size_t region_end(const std::vector<size_t>& sorted_starts, size_t offset, size_t end) {
  auto next = std::upper_bound(sorted_starts.begin(), sorted_starts.end(), offset);
  return next == sorted_starts.end() ? end : *next;
}

// The object offsets of an object stream's header, read pair by pair (object number, offset).
// The header ends with the data, whatever /N claims; none when a pair does not read.
std::optional<std::vector<int64_t>> object_stream_offsets(const std::vector<uint8_t>& bytes,
                                                          int64_t n) {
  std::vector<int64_t> offsets;
  size_t p = 0;
  for (int64_t i = 0; i < n; ++i) {
    while (p < bytes.size() && is_header_space(bytes[p])) ++p;
    auto number = document::parse_int(bytes, p);
    if (!number.ok()) return std::nullopt;
    p = number->second;
    while (p < bytes.size() && is_header_space(bytes[p])) ++p;
    auto offset = document::parse_int(bytes, p);
    if (!offset.ok()) return std::nullopt;
    p = offset->second;
    offsets.push_back(offset->first);
  }
  return offsets;
}

// Below this many cross-reference entries the load stays on the calling thread: parsing a few
// thousand small objects takes about as long as waking the workers would.
constexpr size_t kParallelLoadMinEntries = 2048;
// Objects one job parses or decrypts: enough that handing out a job costs little beside its
// work, few enough that the threads finish close together.
constexpr size_t kObjectsPerJob = 256;
// Objects stored in place parsed before they are stored: bounds the parsed objects held
// outside the table at once.
constexpr size_t kObjectsPerRound = size_t{1} << 16;
// Object streams unpacked side by side before they are accounted and stored. Each is tried
// under an equal share of what remains of the allowance, so that a round decodes no more than
// the allowance in all, and one past its share is unpacked again under what remains: wasted
// work stays within a small multiple of the allowance, however many streams a file lists.
constexpr size_t kStreamsPerRound = 64;

// Runs jobs through the caller's runner, or one after another on this thread without one. A
// job that throws has its exception kept, and the first in job order is thrown here once all
// have run: the one a single thread would have met first.
class Jobs {
 public:
  explicit Jobs(const JobRunner* runner) : runner_(runner) {}
  bool parallel() const { return runner_ != nullptr; }

  // Runs body(i) for every i below count, in jobs of `per_job` consecutive values.
  template <class Body>
  void run_ranges(size_t count, size_t per_job, const Body& body) const {
    const size_t job_count = count / per_job + (count % per_job != 0 ? 1 : 0);
    if (runner_ == nullptr || job_count < 2) {
      for (size_t i = 0; i < count; ++i) body(i);
      return;
    }
    std::vector<std::exception_ptr> faults(job_count);
    (*runner_)(job_count, [&](size_t job) {
      try {
        const size_t end = std::min(count, (job + 1) * per_job);
        for (size_t i = job * per_job; i < end; ++i) body(i);
      } catch (...) {
        faults[job] = std::current_exception();
      }
    });
    for (const std::exception_ptr& fault : faults) {
      if (fault) std::rethrow_exception(fault);
    }
  }

 private:
  const JobRunner* runner_;
};

// The object stored in place at the offset, when its wrapper names the identity and it parses.
std::optional<PdfObject> read_stored(Bytes data, const std::vector<size_t>& starts, ObjectId id,
                                     size_t offset) {
  const Bytes region = data.first(region_end(starts, offset, data.size()));
  const auto wrapper = read_wrapper(region, offset);
  if (!wrapper || wrapper->first != id.num || wrapper->second != id.gen) return std::nullopt;
  auto parsed = tokenizer::parse_object(region, offset);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed->object);
}

// The packed objects an object stream's decoded bytes hold, one per member in the members'
// order, none where a member cannot be read. Each position is parsed once and handed to one
// identity only: two identities naming the same packed object would otherwise copy it once per
// entry. Like objects stored in place, a packed object is read only up to the next one's
// position.
std::vector<std::optional<PdfObject>> unpack_members(
    const std::vector<uint8_t>& bytes, const std::vector<int64_t>& offsets, int64_t first,
    const std::vector<std::pair<ObjectId, uint32_t>>& members) {
  std::vector<size_t> starts;
  for (int64_t offset : offsets) {
    int64_t start = 0;
    if (!__builtin_add_overflow(offset, first, &start) && start >= 0 &&
        static_cast<uint64_t>(start) < bytes.size()) {
      starts.push_back(static_cast<size_t>(start));
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<std::optional<PdfObject>> objects(members.size());
  std::unordered_set<int64_t> handed_out;
  for (size_t m = 0; m < members.size(); ++m) {
    const uint32_t index = members[m].second;
    int64_t start = 0;
    if (index >= offsets.size() || __builtin_add_overflow(offsets[index], first, &start) ||
        start < 0 || static_cast<uint64_t>(start) >= bytes.size() ||
        !handed_out.insert(start).second) {
      continue;
    }
    const auto at = static_cast<size_t>(start);
    const Bytes region = Bytes(bytes).first(region_end(starts, at, bytes.size()));
    auto parsed = tokenizer::parse_object(region, at);
    if (parsed.ok()) objects[m] = std::move(parsed->object);
  }
  return objects;
}

// An object stream whose header entries read, and the packed objects listed in it.
struct PackedStream {
  const PdfStream* stream = nullptr;
  const std::vector<std::pair<ObjectId, uint32_t>>* members = nullptr;
  int64_t n = 0;
  int64_t first = 0;
};

// The stream's members, decoded under the allowance: none of them when the stream does not
// decode or its header does not read.
std::vector<std::optional<PdfObject>> unpack(const PackedStream& s, stream::OutputBudget& budget) {
  auto decoded = stream::decompress(s.stream->data, s.stream->dict, budget);
  if (!decoded.ok()) return std::vector<std::optional<PdfObject>>(s.members->size());
  const auto offsets = object_stream_offsets(*decoded, s.n);
  if (!offsets) return std::vector<std::optional<PdfObject>>(s.members->size());
  return unpack_members(*decoded, *offsets, s.first, *s.members);
}

}  // namespace

namespace document {

void decrypt_object(PdfObject& object, const ObjectKeys& keys) {
  auto& value = object.value();
  if (auto* s = std::get_if<PdfString>(&value)) {
    decrypt_bytes(s->bytes, keys.string_method, keys.string_key);
  } else if (auto* a = std::get_if<PdfArray>(&value)) {
    for (auto& item : a->items) decrypt_object(item, keys);
  } else if (auto* d = std::get_if<PdfDict>(&value)) {
    for (auto& [key, item] : d->entries) decrypt_object(item, keys);
  } else if (auto* box = std::get_if<StreamBox>(&value); box && box->get()) {
    PdfStream* st = box->get();
    decrypt_bytes(st->data, keys.stream_method, keys.stream_key);
    for (auto& [key, item] : st->dict.entries) decrypt_object(item, keys);
  }
}

Result<std::pair<int64_t, size_t>> parse_int(std::span<const uint8_t> data, size_t offset) {
  size_t p = offset;
  const bool sign = p < data.size() && (data[p] == '+' || data[p] == '-');
  if (sign) ++p;
  const size_t digits = p;
  while (p < data.size() && data[p] >= '0' && data[p] <= '9') ++p;
  if (!sign && p == digits) {
    return Error::parse(fmt::format("expected integer at offset {}", offset));
  }
  if (p == digits) return Error::parse("invalid integer");
  int64_t value = 0;
  const char* first = reinterpret_cast<const char*>(data.data()) + offset;
  if (data[offset] == '+') ++first;
  const char* last = reinterpret_cast<const char*>(data.data()) + p;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return Error::parse("invalid integer");
  return std::pair<int64_t, size_t>{value, p};
}

}  // namespace document

Result<RawDocument> RawDocument::load_with_password(std::span<const uint8_t> data,
                                                    std::optional<std::string_view> password,
                                                    const JobRunner& run_jobs) {
  RawDocument doc;
  TAVLO_TRY_ASSIGN(doc.version_, read_version(data));
  TAVLO_TRY_ASSIGN(xref::XrefChain chain, xref::parse_xref_chain(data));
  doc.trailer_ = std::move(chain.trailer);
  // Sized once for every listed object: regrowing a table of this many entries is most of its
  // allocation churn, and the entries are already held in the chain.
  doc.objects_.reserve(chain.entries.size());
  const JobRunner* runner =
      run_jobs && chain.entries.size() >= kParallelLoadMinEntries ? &run_jobs : nullptr;
  const PackedMembers packed = doc.read_stored_objects(data, chain, runner);
  TAVLO_TRY(doc.decrypt(password, runner));
  // Before unpacking, for object streams whose filters are given by reference; after, for the
  // filters that were packed. Decrypted first: a copied value is not decrypted again with the
  // stream's key.
  doc.copy_filter_references();
  doc.unpack_object_streams(chain, packed, runner);
  doc.copy_filter_references();
  return doc;
}

namespace {

// A scalar that a reference stands for; none for anything else or for a reference that leads
// nowhere (or round in a cycle).
std::optional<PdfObject> scalar_of(const RawDocument& doc, const PdfObject& value) {
  const PdfObject& target = doc.resolve(value);
  if (target.as_ref() || target.as_array() || target.as_dict() || target.as_stream() ||
      target.as_string()) {
    return std::nullopt;
  }
  return target;
}

// The parameters dictionary with its values given by reference replaced by the scalars they stand
// for (a reference to a stream, such as /JBIG2Globals, stays); none when nothing changes.
std::optional<PdfObject> dict_with_scalars(const RawDocument& doc, const PdfDict& dict) {
  std::optional<PdfDict> copy;
  for (const auto& [key, value] : dict.entries) {
    if (!value.as_ref()) continue;
    auto scalar = scalar_of(doc, value);
    if (!scalar) continue;
    if (!copy) copy = dict;
    copy->entries.insert_or_assign(key.view(), std::move(*scalar));
  }
  if (!copy) return std::nullopt;
  return PdfObject(std::move(*copy));
}

// An item of a filter list (a name) or of a parameters list (a dictionary or null), its
// references followed; none when it holds none.
std::optional<PdfObject> item_in_place(const RawDocument& doc, const PdfObject& item) {
  const PdfObject& target = doc.resolve(item);
  if (const PdfDict* dict = target.as_dict()) {
    if (dict->entries.size() > limits::kMaxFilterEntriesCopied) return std::nullopt;
    if (auto copied = dict_with_scalars(doc, *dict)) return copied;
    if (&target != &item) return target;
    return std::nullopt;
  }
  if (&target == &item || target.as_ref()) return std::nullopt;
  return scalar_of(doc, target);
}

// A /Filter or /DecodeParms value as written in place: each reference in it, at the value, at its
// items, or at a parameter, replaced by what it leads to. None when it holds no reference that
// leads to something usable, or is too large to copy.
std::optional<PdfObject> filter_value_in_place(const RawDocument& doc, const PdfObject& value) {
  const PdfObject& target = doc.resolve(value);
  if (target.as_ref()) return std::nullopt;
  if (const PdfArray* array = target.as_array()) {
    if (array->items.size() > limits::kMaxFilterEntriesCopied) return std::nullopt;
    std::optional<PdfArray> copy;
    for (size_t i = 0; i < array->items.size(); ++i) {
      auto item = item_in_place(doc, array->items[i]);
      if (!item) continue;
      if (!copy) copy = *array;
      copy->items[i] = std::move(*item);
    }
    if (copy) return PdfObject(std::move(*copy));
    if (&target != &value) return target;
    return std::nullopt;
  }
  return item_in_place(doc, value);
}

}  // namespace

void RawDocument::copy_filter_references() {
  // Gathered first: the values are read from the table while the streams are changed.
  std::vector<std::pair<PdfDict*, std::pair<std::string_view, PdfObject>>> changes;
  for (auto& [id, object] : objects_) {
    auto* box = std::get_if<StreamBox>(&object.value());
    if (box == nullptr || box->get() == nullptr) continue;
    PdfDict& dict = box->get()->dict;
    for (const std::string_view key :
         {std::string_view("Filter"), std::string_view("DecodeParms")}) {
      const PdfObject* value = dict.get(key);
      if (value == nullptr) continue;
      if (auto in_place = filter_value_in_place(*this, *value)) {
        changes.push_back({&dict, {key, std::move(*in_place)}});
      }
    }
  }
  for (auto& [dict, change] : changes) {
    dict->entries.insert_or_assign(change.first, std::move(change.second));
  }
}

void RawDocument::store(ObjectId id, std::optional<PdfObject>& object) {
  if (object) {
    objects_.insert_or_assign(id, std::move(*object));
  } else {
    ++skipped_;
  }
}

RawDocument::PackedMembers RawDocument::read_stored_objects(std::span<const uint8_t> data,
                                                            const xref::XrefChain& chain,
                                                            const JobRunner* run_jobs) {
  // The wrapper must name the identity the cross-reference data lists: an offset that lands on
  // another object is damage, not that object under a new name. Each object is read only up to
  // the next listed offset: objects never overlap in a sound file, and a damaged one (an
  // unterminated string or stream) then cannot make every object before it read on to the end
  // of the file.
  PackedMembers packed;
  std::vector<size_t> starts;
  for (const auto& [id, entry] : chain.entries) {
    if (const auto* in_use = std::get_if<xref::InUse>(&entry);
        in_use && in_use->offset < data.size()) {
      starts.push_back(static_cast<size_t>(in_use->offset));
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<std::pair<ObjectId, size_t>> stored;
  stored.reserve(starts.size());
  for (const auto& [id, entry] : chain.entries) {
    if (const auto* compressed = std::get_if<xref::Compressed>(&entry)) {
      packed[compressed->stream].emplace_back(id, compressed->index);
      continue;
    }
    const auto& in_use = std::get<xref::InUse>(entry);
    if (in_use.offset >= data.size()) {
      ++skipped_;
      continue;
    }
    stored.emplace_back(id, static_cast<size_t>(in_use.offset));
  }
  // Parsed in rounds, then stored in the order listed, so the table is built as one thread
  // would build it.
  const Jobs jobs(run_jobs);
  std::vector<std::optional<PdfObject>> parsed;
  for (size_t begin = 0; begin < stored.size(); begin += kObjectsPerRound) {
    const size_t count = std::min(stored.size() - begin, kObjectsPerRound);
    parsed.clear();
    parsed.resize(count);
    jobs.run_ranges(count, kObjectsPerJob, [&](size_t i) {
      parsed[i] = read_stored(data, starts, stored[begin + i].first, stored[begin + i].second);
    });
    for (size_t i = 0; i < count; ++i) store(stored[begin + i].first, parsed[i]);
  }
  return packed;
}

Result<void> RawDocument::decrypt(std::optional<std::string_view> password,
                                  const JobRunner* run_jobs) {
  const PdfObject* encrypt_entry = trailer_.get("Encrypt");
  if (encrypt_entry == nullptr) return {};
  const auto encrypt_id = encrypt_entry->as_ref();
  if (!encrypt_id) return Error::parse("Encrypt dictionary present but could not be parsed");
  auto encrypt = get_dict(*encrypt_id);
  if (!encrypt.ok() || (*encrypt)->entries.empty()) {
    return Error::parse("Encrypt dictionary present but could not be parsed");
  }
  TAVLO_TRY_ASSIGN(auto params, crypt::EncryptionParams::read(**encrypt, trailer_));
  TAVLO_TRY_ASSIGN(auto file_key, crypt::authenticate(params, password));
  // Strings and stream bodies may follow different crypt filters; AES salts its object keys,
  // so each kind gets the key of its own method.
  const bool string_aes = params.string_method == crypt::Method::Aes128;
  const bool stream_aes = params.stream_method == crypt::Method::Aes128;
  std::vector<std::pair<ObjectId, PdfObject*>> targets;
  targets.reserve(objects_.size());
  for (auto& [id, object] : objects_) {
    if (id != *encrypt_id) targets.emplace_back(id, &object);
  }
  // Each object is decrypted with keys of its own, so objects can be decrypted side by side.
  Jobs(run_jobs).run_ranges(targets.size(), kObjectsPerJob, [&](size_t i) {
    const auto [id, object] = targets[i];
    document::ObjectKeys keys;
    keys.string_method = params.string_method;
    keys.stream_method = params.stream_method;
    keys.string_key = crypt::object_key(file_key, id.num, id.gen, string_aes);
    keys.stream_key = string_aes == stream_aes
                          ? keys.string_key
                          : crypt::object_key(file_key, id.num, id.gen, stream_aes);
    document::decrypt_object(*object, keys);
  });
  return {};
}

void RawDocument::unpack_object_streams(const xref::XrefChain& chain, const PackedMembers& packed,
                                        const JobRunner* run_jobs) {
  std::vector<PackedStream> streams;
  for (const auto& [stream_number, members] : packed) {
    // Only a stream stored in place can hold packed objects; one unpacked from another object
    // stream would make the result depend on the order the streams are read in.
    const auto holder_entry = chain.entries.find(ObjectId{stream_number, 0});
    const bool in_place = holder_entry != chain.entries.end() &&
                          std::holds_alternative<xref::InUse>(holder_entry->second);
    const PdfObject* holder = in_place ? get(ObjectId{stream_number, 0}) : nullptr;
    const PdfStream* object_stream = holder ? holder->as_stream() : nullptr;
    const PdfObject* n_obj = object_stream ? object_stream->dict.get("N") : nullptr;
    const PdfObject* first_obj = object_stream ? object_stream->dict.get("First") : nullptr;
    const auto n = n_obj ? n_obj->as_int() : std::nullopt;
    const auto first = first_obj ? first_obj->as_int() : std::nullopt;
    if (!n || !first) {
      skipped_ += members.size();
      continue;
    }
    streams.push_back({object_stream, &members, *n, *first});
  }
  auto store_all = [&](const PackedStream& s, std::vector<std::optional<PdfObject>>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) store((*s.members)[i].first, objects[i]);
  };
  // The streams share one output allowance: a file cannot multiply the per-stream cap by listing
  // many packed streams. Which streams it refuses depends on the order they draw from it.
  stream::OutputBudget budget(limits::kMaxStreamOutput);
  const Jobs jobs(run_jobs);
  if (!jobs.parallel() || streams.size() < 2) {
    for (const PackedStream& s : streams) {
      auto objects = unpack(s, budget);
      store_all(s, objects);
    }
    return;
  }
  // Side by side, each stream of a round is tried under an equal share of what remains; then,
  // in order, a trial whose outcome the shared allowance would have given too is kept and
  // accounted, and any other stream is unpacked again under the shared allowance itself. The
  // shares hold no more decoded output at once than the allowance, as one thread would.
  struct Trial {
    std::vector<std::optional<PdfObject>> objects;
    size_t drawn = 0;
    bool never_stopped = false;
  };
  std::vector<Trial> trials;
  for (size_t begin = 0; begin < streams.size(); begin += kStreamsPerRound) {
    const size_t count = std::min(streams.size() - begin, kStreamsPerRound);
    const size_t share = budget.remaining() / count;
    trials.clear();
    trials.resize(count);
    jobs.run_ranges(count, 1, [&](size_t k) {
      stream::OutputBudget own(share);
      trials[k].objects = unpack(streams[begin + k], own);
      trials[k].drawn = share - own.remaining();
      trials[k].never_stopped = !own.refused() && trials[k].drawn < share;
    });
    for (size_t k = 0; k < count; ++k) {
      const PackedStream& s = streams[begin + k];
      Trial& trial = trials[k];
      const size_t remaining = budget.remaining();
      if (trial.drawn <= remaining && (share >= remaining || trial.never_stopped)) {
        budget.take(trial.drawn);
      } else {
        trial.objects = unpack(s, budget);
      }
      store_all(s, trial.objects);
    }
  }
}

const PdfObject* RawDocument::get(ObjectId id) const {
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : &it->second;
}

const PdfObject& RawDocument::resolve(const PdfObject& object) const {
  const PdfObject* current = &object;
  for (int hop = 0; hop < 10; ++hop) {
    const auto ref = current->as_ref();
    if (!ref) return *current;
    const PdfObject* target = get(*ref);
    if (target == nullptr) return *current;
    current = target;
  }
  return *current;
}

Result<const PdfDict*> RawDocument::get_dict(uint32_t number, uint16_t generation) const {
  const ObjectId id{number, generation};
  const PdfObject* stored = get(id);
  if (stored == nullptr) return Error::missing_object(fmt::format("object {}", id.to_string()));
  const PdfDict* dict = resolve(*stored).dict_of();
  if (dict == nullptr) {
    return Error::parse(fmt::format("object {} is not a dictionary", id.to_string()));
  }
  return dict;
}

Result<const PdfDict*> RawDocument::catalog() const {
  const PdfObject* root = trailer_.get("Root");
  if (root == nullptr) return Error::missing_object("trailer /Root");
  const PdfDict* dict = resolve(*root).as_dict();
  if (dict == nullptr) return Error::parse("catalog is not a dictionary");
  return dict;
}

std::optional<uint32_t> RawDocument::declared_page_count() const {
  auto catalog_dict = catalog();
  if (!catalog_dict.ok()) return std::nullopt;
  const PdfObject* pages = (*catalog_dict)->get("Pages");
  const auto pages_id = pages ? pages->as_ref() : std::nullopt;
  if (!pages_id) return std::nullopt;
  auto pages_dict = get_dict(*pages_id);
  if (!pages_dict.ok()) return std::nullopt;
  const PdfObject* count = (*pages_dict)->get("Count");
  const auto value = count ? resolve(*count).as_int() : std::nullopt;
  if (!value || *value < 0 || *value > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

namespace {

// Whether a leaf of the page tree that names no page type is a page all the same: a dictionary
// with what only a page holds. Anything else listed among the kids (a content stream, a font)
// would add a blank page and put every later page's number off by one.
bool looks_like_page(const PdfObject& stored, const PdfDict& dict) {
  if (stored.as_stream() != nullptr) return false;
  return dict.get("Contents") != nullptr || dict.get("MediaBox") != nullptr ||
         dict.get("Resources") != nullptr;
}

}  // namespace

PageTreeScan RawDocument::scan_page_tree() const {
  PageTreeScan scan;
  auto catalog_dict = catalog();
  if (!catalog_dict.ok()) {
    scan.problems = 1;
    return scan;
  }
  const PdfObject* pages = (*catalog_dict)->get("Pages");
  const auto root = pages ? pages->as_ref() : std::nullopt;
  if (!root) {
    scan.problems = 1;
    return scan;
  }
  // Depth first with an explicit stack; the visited set ends cycles and repeated kids. A kids
  // array stored as an object of its own is read once, however many nodes name it: each of its
  // kids is met at its first reading anyway, and reading it again for every node would make
  // the walk grow with the square of the file.
  std::vector<ObjectId> stack{*root};
  std::unordered_set<ObjectId, ObjectIdHash> visited;
  std::unordered_set<const PdfArray*> kid_lists_read;
  uint32_t next_page = 1;
  while (!stack.empty()) {
    const ObjectId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    auto node = get_dict(id);
    if (!node.ok()) {
      ++scan.problems;
      continue;
    }
    const PdfDict& dict = **node;
    if (dict.entries.empty()) continue;
    const PdfObject* type = dict.get("Type");
    const auto* type_name = type ? resolve(*type).as_name() : nullptr;
    if (type_name != nullptr && *type_name == "Page") {
      scan.pages.emplace(next_page++, id);
      continue;
    }
    if (type_name != nullptr && *type_name != "Pages") {
      ++scan.problems;
      continue;
    }
    const PdfObject* kids = dict.get("Kids");
    const PdfArray* kid_list = kids ? resolve(*kids).as_array() : nullptr;
    if (kid_list == nullptr) {
      const PdfObject& stored = resolve(*get(id));
      if (type_name == nullptr) {
        // A leaf that names no type is a page whose /Type was left out, or lost to a stray
        // token, when it looks like one; anything else listed as a kid cannot be read as one.
        if (looks_like_page(stored, dict)) {
          scan.pages.emplace(next_page++, id);
        } else if (id != *root) {
          ++scan.problems;
        }
      } else if (dict.get("Contents") != nullptr && stored.as_stream() == nullptr) {
        // A node typed as holding pages that holds none but has content of its own is the page
        // it describes.
        scan.pages.emplace(next_page++, id);
      }
      continue;
    }
    if (!kid_lists_read.insert(kid_list).second) continue;
    for (auto it = kid_list->items.rbegin(); it != kid_list->items.rend(); ++it) {
      if (auto kid = it->as_ref()) {
        stack.push_back(*kid);
      } else {
        ++scan.problems;
      }
    }
  }
  return scan;
}

}  // namespace tavlo::parser::raw
