/* A library with general-dynamic thread-local storage, loaded by the tests with dlopen: glibc
 * allocates its block on each thread's first use, as for libstdc++ in a host that loads the
 * library at run time. */
__attribute__((visibility("default"))) __thread char tls_module_bytes[4096];

__attribute__((visibility("default"))) char* tls_module_address(void) { return tls_module_bytes; }
