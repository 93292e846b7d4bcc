#pragma once

#include <string>

// Protection of the stream key at rest.
//
// On Linux and macOS the key is sealed with AES-256-GCM under a random
// 256-bit key of the user's own, kept in a file of mode 0600 beside the
// module's global settings. The stored text is "nbk1:" followed by the
// base64 of nonce, ciphertext and tag, so that a plain key written by hand
// (or by an earlier version) is told apart. On Windows the platform's DPAPI
// seals it under the user's logon credentials ("nbk1w:" + base64).
namespace key_protection {

inline constexpr const char *protected_prefix = "nbk1:";
inline constexpr const char *dpapi_prefix = "nbk1w:";

// True when the value carries one of our protection marks.
bool is_protected(const std::string &value);

// Where the sealing key lives; an empty path means no protection is possible.
void set_key_file(const std::string &path);
std::string key_file();

enum class SealResult { sealed, unavailable };

// Seals plain text into its stored form. When no protection is possible the
// result is `unavailable` and `stored` receives the plain text unchanged.
SealResult seal(const std::string &plain, std::string &stored);

enum class OpenResult { plain, opened, failed };

// Turns a stored value back into the key: a value without our mark is
// returned as it is (`plain`); a marked value that does not open (another
// machine's, tampered, or its key file is gone) gives `failed` and empty text.
OpenResult open(const std::string &stored, std::string &plain);

} // namespace key_protection
