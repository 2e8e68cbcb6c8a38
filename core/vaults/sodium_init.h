// libsodium's one-time initialisation, shared by the files of this module and by the
// shredder's random passes.
//
// Thread contract: safe to call from any thread, any number of times.
#pragma once

namespace corvane::vaults {

// Initialises libsodium on first use; ends the process if the library has no secure random
// source (nothing that draws random bytes can work without it).
void ensure_sodium();

}  // namespace corvane::vaults
