// Set-ups of other libraries that a fork() waits for, a while.
//
// A fork() during a load would give a child the objects half relocated: the loader's lock is reset
// in the child, but its dlopen of the same file finds the object there and returns it as it is, and
// the child's first call through an address not yet filled in jumps to 0. One during an unload
// leaves the objects half taken apart, and one during OpenSSL's set-up leaves a lock of OpenSSL's
// held for good in the child. The fork waits for them instead, in a handler of its own rather than
// under a ForkSafeMutex: the constructors a load runs (OpenSSL's set-up may load modules its
// configuration names) may register fork handlers (GnuTLS, which libcurl brings, does), and a
// registration waits for the fork that waits for the load. So the wait is bounded: past
// kSetUpWaitNs the fork goes on, normally caught in such a constructor, and the child, which may
// hold those objects or locks half done, does not use what was being set up (forked_midway).
#pragma once

#include <cstdint>

namespace morvel_shared::set_up_gate {

enum class SetUp : uint8_t {
  // A load or an unload of a library.
  Load,
  // OpenSSL's set-up: its initialisation and configuration, libcrypto's or libssl's.
  OpenSsl,
  // A connection's set-up over OpenSSL, until its TLS handshake is done: libssl takes libcrypto's
  // write locks throughout (fetches that fail, certificate decoding, engine table, random bytes).
  Connection,
};

inline constexpr long long kSetUpWaitNs = 1'000'000'000;

// Counts a set-up of `kind` as under way (registering the fork handlers first, once), and no more.
void begin(SetUp kind) noexcept;
void end(SetUp kind) noexcept;

// `step`, with every fork meanwhile waiting for it (a while). Counted before the step begins and
// until it has ended.
template <class Step>
auto while_forks_wait(SetUp kind, Step&& step) {
  begin(kind);
  struct Done {
    SetUp kind;
    ~Done() { end(kind); }
  } done{kind};
  return step();
}

// True in the child of a fork that went ahead, after waiting a while, while another thread was in
// a set-up of `kind` (in this process or in an ancestor forked so).
bool forked_midway(SetUp kind) noexcept;

}  // namespace morvel_shared::set_up_gate
