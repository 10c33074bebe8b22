// Loads tls_module.c's library with dlopen, as a host loads this one at run time: each thread gets
// its block of the module's thread-local storage on first use unless something allocates it first.
#pragma once

namespace tavlo_test {

class TlsModule {
 public:
  TlsModule();  // fails the current test when the module cannot be loaded
  ~TlsModule();
  TlsModule(const TlsModule&) = delete;
  TlsModule& operator=(const TlsModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The calling thread's block of the module, or nullptr while it has none.
  void* block() const;
  // The address of the module's variable on the calling thread, as the module itself reaches it
  // (allocating the block on first use).
  void* variable() const;

 private:
  void* handle_ = nullptr;
  void* address_function_ = nullptr;
};

}  // namespace tavlo_test
