// Password hashes, session tokens and account ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace koripan::auth {

// Salted Argon2id hash in its self-describing text form (interactive limits).
// Deliberately slow: call it off the runtime's task threads.
Result<std::string> hash_password(std::string_view password);

// Argon2id at its smallest cost, for a password that is no secret at all (the
// default account's empty one, which every install shares). A slow hash only
// protects what an attacker has to guess; here there is nothing to guess, so
// the 64 MiB of the interactive limits would buy nothing and cost every first
// start ~200 ms. The cost is recorded in the hash text, so verify_password
// treats it like any other hash; chosen passwords always use hash_password.
Result<std::string> hash_public_password(std::string_view password);

// False on a mismatch and on a stored text that is not a hash of this kind.
bool verify_password(std::string_view password, const std::string& stored_hash);

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

// Account id of a registration: the SipHash-1-3 digest of the e-mail followed
// by one 0xFF byte, then the registration time in nanoseconds since the epoch,
// both in lower-case hex without leading zeros.
std::string account_id(std::string_view email, std::uint64_t epoch_nanoseconds);

}  // namespace koripan::auth
