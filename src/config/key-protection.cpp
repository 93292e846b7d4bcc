/*
 * Seals a text for storage and opens it again, with AES-256-GCM and a key file on POSIX systems or
 * with DPAPI on Windows. On POSIX both directions fetch the key through load_key, which needs a
 * path from set_key_file first; only sealing may create the file. One mutex guards the path and
 * the file's creation. The prefix of a stored value decides how it is opened, and a value sealed
 * on the other kind of platform is reported as failed.
 */
#include "config/key-protection.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace key_protection {
namespace {

constexpr size_t key_size = 32;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;
// Binds a sealed value to its use: a value sealed for something else under
// the same key does not open as a stream key.
constexpr const char associated_data[] = "nimbrel-obs-vertical/streamkey";

std::mutex key_file_mutex;
std::string key_file_path;

bool starts_with(const std::string &value, const char *prefix)
{
	return value.compare(0, strlen(prefix), prefix) == 0;
}

std::string base64_encode(const std::vector<unsigned char> &bytes)
{
	// Four characters for every three bytes begun: 28 bytes need 40. EVP_EncodeBlock also writes a
	// terminating zero, which falls on the string's own terminator.
	std::string out(4 * ((bytes.size() + 2) / 3), '\0');
	int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(),
				      static_cast<int>(bytes.size()));
	out.resize(written > 0 ? static_cast<size_t>(written) : 0);
	return out;
}

bool base64_decode(const std::string &text, std::vector<unsigned char> &bytes)
{
	if (text.empty() || text.size() % 4 != 0)
		return false;
	bytes.assign(3 * text.size() / 4, 0);
	int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char *>(text.data()),
				static_cast<int>(text.size()));
	if (n < 0)
		return false;
	// EVP_DecodeBlock counts padding as decoded zero bytes: the 40 characters of a 28-byte blob
	// give n = 30, and the two '=' bring it back to 28.
	size_t padding = 0;
	if (text[text.size() - 1] == '=')
		padding++;
	if (text[text.size() - 2] == '=')
		padding++;
	bytes.resize(static_cast<size_t>(n) - padding);
	return true;
}

#ifndef _WIN32
// Reads the user's sealing key, creating it on first use. The file is made
// with O_EXCL and mode 0600 so that no other user ever sees a byte of it.
bool load_key(bool create, unsigned char key[key_size])
{
	std::lock_guard<std::mutex> lock(key_file_mutex);
	if (key_file_path.empty())
		return false;

	int fd = ::open(key_file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0 && create) {
		unsigned char fresh[key_size];
		if (RAND_bytes(fresh, key_size) != 1)
			return false;
		fd = ::open(key_file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
		if (fd >= 0) {
			// The key must be on disk before anything is sealed with it. A partial file is removed
			// because the size check below would refuse it and, being present, it would not be
			// replaced.
			bool ok = ::write(fd, fresh, key_size) == static_cast<ssize_t>(key_size) && ::fsync(fd) == 0;
			::close(fd);
			if (!ok) {
				::unlink(key_file_path.c_str());
				return false;
			}
		}
		// Read back instead of using the fresh bytes: if another process created the file first,
		// the exclusive open fails and that process's key is the one to use.
		fd = ::open(key_file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
		OPENSSL_cleanse(fresh, key_size);
	}
	if (fd < 0)
		return false;

	struct stat st;
	bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key_size) &&
		  ::read(fd, key, key_size) == static_cast<ssize_t>(key_size);
	::close(fd);
	return ok;
}

bool seal_aes_gcm(const std::string &plain, std::string &stored)
{
	unsigned char key[key_size];
	if (!load_key(true, key))
		return false;

	// The layout is nonce, ciphertext, tag. GCM keeps the text's length, so a 20-byte text takes
	// 12 + 20 + 16 = 48 bytes, or 64 base64 characters after the prefix.
	std::vector<unsigned char> blob(nonce_size + plain.size() + tag_size);
	// Each call needs a new nonce, since repeating one under the same key breaks GCM; sealing the
	// same text twice therefore gives different stored values.
	bool ok = RAND_bytes(blob.data(), nonce_size) == 1;
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	int len = 0;
	ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1;
	// A null output buffer marks these bytes as associated data: authenticated but not stored. The
	// length leaves out the terminating zero and must agree with open_aes_gcm.
	ok = ok && EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(associated_data),
				     sizeof(associated_data) - 1) == 1;
	ok = ok && EVP_EncryptUpdate(ctx, blob.data() + nonce_size, &len,
				     reinterpret_cast<const unsigned char *>(plain.data()),
				     static_cast<int>(plain.size())) == 1;
	ok = ok && EVP_EncryptFinal_ex(ctx, blob.data() + nonce_size + len, &len) == 1;
	ok = ok &&
	     EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_size, blob.data() + nonce_size + plain.size()) == 1;
	EVP_CIPHER_CTX_free(ctx);
	OPENSSL_cleanse(key, key_size);
	if (!ok)
		return false;
	stored = protected_prefix + base64_encode(blob);
	return true;
}

bool open_aes_gcm(const std::string &stored, std::string &plain)
{
	std::vector<unsigned char> blob;
	if (!base64_decode(stored.substr(strlen(protected_prefix)), blob) || blob.size() < nonce_size + tag_size)
		return false;
	unsigned char key[key_size];
	// Does not create a key: a new one could not open an existing value.
	if (!load_key(false, key))
		return false;

	size_t text_size = blob.size() - nonce_size - tag_size;
	std::string out(text_size, '\0');
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	int len = 0;
	bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1;
	ok = ok && EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(associated_data),
				     sizeof(associated_data) - 1) == 1;
	ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len, blob.data() + nonce_size,
				     static_cast<int>(text_size)) == 1;
	ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_size, blob.data() + nonce_size + text_size) == 1;
	// The tag is checked here: a changed byte anywhere makes this fail.
	ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &len) == 1;
	EVP_CIPHER_CTX_free(ctx);
	OPENSSL_cleanse(key, key_size);
	if (!ok) {
		// GCM yields text before the tag has been checked, so unverified output is wiped and the
		// caller's string stays untouched.
		OPENSSL_cleanse(out.data(), out.size());
		return false;
	}
	plain = std::move(out);
	return true;
}
#else
bool seal_dpapi(const std::string &plain, std::string &stored)
{
	DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
	DATA_BLOB out{};
	// The flag makes the call fail instead of showing a prompt. The system allocates the output,
	// which must be released with LocalFree.
	if (!CryptProtectData(&in, L"nimbrel-obs-vertical", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
		return false;
	std::vector<unsigned char> blob(out.pbData, out.pbData + out.cbData);
	LocalFree(out.pbData);
	stored = dpapi_prefix + base64_encode(blob);
	return true;
}

bool open_dpapi(const std::string &stored, std::string &plain)
{
	std::vector<unsigned char> blob;
	if (!base64_decode(stored.substr(strlen(dpapi_prefix)), blob))
		return false;
	DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
	DATA_BLOB out{};
	if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
		return false;
	plain.assign(reinterpret_cast<char *>(out.pbData), out.cbData);
	SecureZeroMemory(out.pbData, out.cbData);
	LocalFree(out.pbData);
	return true;
}
#endif

} // namespace

bool is_protected(const std::string &value)
{
	return starts_with(value, protected_prefix) || starts_with(value, dpapi_prefix);
}

void set_key_file(const std::string &path)
{
	std::lock_guard<std::mutex> lock(key_file_mutex);
	key_file_path = path;
}

std::string key_file()
{
	std::lock_guard<std::mutex> lock(key_file_mutex);
	return key_file_path;
}

SealResult seal(const std::string &plain, std::string &stored)
{
#ifdef _WIN32
	if (seal_dpapi(plain, stored))
		return SealResult::sealed;
#else
	if (seal_aes_gcm(plain, stored))
		return SealResult::sealed;
#endif
	stored = plain;
	return SealResult::unavailable;
}

OpenResult open(const std::string &stored, std::string &plain)
{
	// Cleared before stored is read, so the two arguments must not be the same string.
	plain.clear();
	if (!is_protected(stored)) {
		plain = stored;
		return OpenResult::plain;
	}
	bool ok = false;
#ifdef _WIN32
	ok = starts_with(stored, dpapi_prefix) && open_dpapi(stored, plain);
#else
	ok = starts_with(stored, protected_prefix) && open_aes_gcm(stored, plain);
#endif
	return ok ? OpenResult::opened : OpenResult::failed;
}

} // namespace key_protection
