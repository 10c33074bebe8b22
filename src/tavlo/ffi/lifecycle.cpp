// The release and diagnostic exports. None of them clears the last-error slot, and the free
// functions and tavlo_version do not even create it: they cannot fail and must leave a failure
// the host has yet to read where it is.
#include "morvel_shared/ffi.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/export.h"

namespace {
using morvel_shared::ffi::LastErrorSlot;
constexpr char kVersion[] = TAVLO_VERSION;
}  // namespace

extern "C" {

void tavlo_free_document(TavloDocument* doc) { delete doc; }

void tavlo_free_string(char* s) { morvel_shared::ffi::free_c_string(s); }

void tavlo_free_bytes(uint8_t* data, size_t len) { morvel_shared::ffi::free_c_bytes(data, len); }

const char* tavlo_version(void) { return kVersion; }

const char* tavlo_last_error(void) { return LastErrorSlot::message_ptr(); }

int32_t tavlo_last_error_kind(void) { return LastErrorSlot::kind(); }

}  // extern "C"
