#include "support/tls_module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

namespace tavlo_test {

TlsModule::TlsModule() {
  // Never unloaded: a pool worker started while it is loaded keeps a block of it, and once the
  // module is gone LeakSanitizer's exit-time scan of that thread's dynamic TLS reads a stale range
  // and crashes its tracer.
  handle_ = dlopen(TAVLO_TEST_TLS_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    ADD_FAILURE() << dlerror();
    return;
  }
  address_function_ = dlsym(handle_, "tls_module_address");
  if (address_function_ == nullptr) ADD_FAILURE() << dlerror();
}

TlsModule::~TlsModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* TlsModule::block() const {
  struct Query {
    void* symbol;
    void* block = nullptr;
  } query{address_function_};
  Dl_info found{};
  if (dladdr(address_function_, &found) == 0) return nullptr;
  query.symbol = found.dli_fbase;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& q = *static_cast<Query*>(data);
        if (reinterpret_cast<void*>(info->dlpi_addr) != q.symbol) return 0;
        q.block = info->dlpi_tls_data;
        return 1;
      },
      &query);
  return query.block;
}

void* TlsModule::variable() const {
  char* (*address)() = nullptr;
  std::memcpy(&address, &address_function_, sizeof address);
  return address();
}

}  // namespace tavlo_test
