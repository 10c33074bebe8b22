// A loaded PDF file: every object parsed (and decrypted) up front into one table. Immutable once
// loaded: page workers, the information readers and the font code read it concurrently through
// const member functions that take no lock and keep no cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/parser/raw/crypt.h"
#include "tavlo/parser/raw/jobs.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {

namespace xref {
struct XrefChain;
}

// The pages as the page tree lists them: 1-based page number to page object, and the number of
// problems met on the way (bad nodes, kids that are not references, unreadable objects, kids that
// are neither nodes nor pages).
struct PageTreeScan {
  std::map<uint32_t, ObjectId> pages;
  size_t problems = 0;
};

using ObjectTable = std::unordered_map<ObjectId, PdfObject, ObjectIdHash>;

class RawDocument {
 public:
  // Header check, cross-reference chain, every object parsed and decrypted, object streams
  // unpacked. The bytes are only read during the call. With a runner, the work of a large file
  // is spread over its jobs; the document is the same either way, and so is any error.
  static Result<RawDocument> load_with_password(std::span<const uint8_t> data,
                                                std::optional<std::string_view> password,
                                                const JobRunner& run_jobs = {});

  const std::string& version() const { return version_; }
  const ObjectTable& objects() const { return objects_; }
  const PdfDict& trailer() const { return trailer_; }
  // Objects listed by the cross-reference data that could not be obtained.
  size_t skipped() const { return skipped_; }

  // The stored object, or nullptr.
  const PdfObject* get(ObjectId id) const;
  // Follows references through the table (at most 10 hops); a reference that leads nowhere is
  // returned as it is.
  const PdfObject& resolve(const PdfObject& object) const;
  // The dictionary of a dictionary or stream object.
  Result<const PdfDict*> get_dict(uint32_t number, uint16_t generation) const;
  Result<const PdfDict*> get_dict(ObjectId id) const { return get_dict(id.num, id.gen); }
  Result<const PdfDict*> catalog() const;
  // The catalog's /Pages /Count, when it is an integer that fits.
  std::optional<uint32_t> declared_page_count() const;
  // Walks the page tree anew on every call.
  PageTreeScan scan_page_tree() const;

 private:
  // The phases of a load, in order: the header's version, the cross-reference chain, the
  // objects stored in place, decryption, then the objects packed in object streams.
  // Each phase takes the runner for its work, or none to do it on the calling thread.
  using PackedMembers = std::map<uint32_t, std::vector<std::pair<ObjectId, uint32_t>>>;
  // Reads every object stored in place into the table; returns the members of each object
  // stream (stream number -> identity and index) for the last phase.
  PackedMembers read_stored_objects(std::span<const uint8_t> data, const xref::XrefChain& chain,
                                    const JobRunner* run_jobs);
  // Checks the password and decrypts every object in the table; nothing when not encrypted.
  Result<void> decrypt(std::optional<std::string_view> password, const JobRunner* run_jobs);
  void unpack_object_streams(const xref::XrefChain& chain, const PackedMembers& packed,
                             const JobRunner* run_jobs);
  // Stores an object read for the identity, or counts it as skipped when it could not be read.
  void store(ObjectId id, std::optional<PdfObject>& object);
  // Puts into each stream's /Filter and /DecodeParms the values their references lead to, so
  // that whatever decodes a stream finds its filters as if written in place.
  void copy_filter_references();

  std::string version_;
  ObjectTable objects_;
  PdfDict trailer_;
  size_t skipped_ = 0;
};

namespace document {

// The keys and methods that decrypt one object's strings and stream bodies.
struct ObjectKeys {
  crypt::Method string_method = crypt::Method::Identity;
  std::vector<uint8_t> string_key;
  crypt::Method stream_method = crypt::Method::Identity;
  std::vector<uint8_t> stream_key;
};

// Decrypts every string and stream body inside the object, in place. A value that AES cannot
// decrypt (bad length) stays as stored.
void decrypt_object(PdfObject& object, const ObjectKeys& keys);

// An integer of an object-stream header: optional sign, then digits.
Result<std::pair<int64_t, size_t>> parse_int(std::span<const uint8_t> data, size_t offset);

}  // namespace document
}  // namespace tavlo::parser::raw
