// The process's one cryptography library (libgcrypt), made ready once. Other
// libraries of the process may have made it ready already; that is kept.
#pragma once

namespace os {

// Stops the program when the library is older than the one it was built with.
void ensure_crypto_library();

}  // namespace os
