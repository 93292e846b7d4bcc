/*
 * Seals keys into a text form and opens them again, with a key file in a temporary directory. The
 * key file path is state shared by sealing and opening, so the fixture sets it before a test and
 * clears it afterwards. Tests that need another path change it midway. Result codes are mostly
 * checked together with the output string, because the caller uses both.
 */
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/key-protection.hpp"
#include "process.hpp"

namespace kp = key_protection;

class KeyProtectionTest : public ::testing::Test {
protected:
	// Built before SetUp and destroyed after TearDown, so the path is cleared while the directory
	// still exists.
	nbtest::TempDir dir{"nimbrel-kp"};
	void SetUp() override { kp::set_key_file(dir.file("streamkey.secret")); }
	void TearDown() override { kp::set_key_file(""); }
};

TEST_F(KeyProtectionTest, SealedValueOpensToTheKeyAndHidesIt)
{
	const std::string key = "live_123456789_AbCdEfGhIjKlMnOp";
	std::string stored;
	ASSERT_EQ(kp::seal(key, stored), kp::SealResult::sealed);
	// With a start position of 0, rfind can match only at the very beginning, so 0 means the value
	// starts with the mark.
	EXPECT_EQ(stored.rfind(kp::protected_prefix, 0), 0u);
	EXPECT_EQ(stored.find(key), std::string::npos);
	EXPECT_TRUE(kp::is_protected(stored));

	std::string plain;
	EXPECT_EQ(kp::open(stored, plain), kp::OpenResult::opened);
	EXPECT_EQ(plain, key);
}

TEST_F(KeyProtectionTest, SameKeySealsDifferentlyEachTime)
{
	std::string a, b;
	kp::seal("secret", a);
	kp::seal("secret", b);
	EXPECT_NE(a, b) << "a fresh nonce per seal";
}

TEST_F(KeyProtectionTest, KeyFileIsPrivateToTheUser)
{
	std::string stored;
	ASSERT_EQ(kp::seal("k", stored), kp::SealResult::sealed);
	struct stat st;
	ASSERT_EQ(stat(dir.file("streamkey.secret").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_size, 32);
}

TEST_F(KeyProtectionTest, PlainValuePassesUnchanged)
{
	std::string plain;
	EXPECT_EQ(kp::open("plain-key", plain), kp::OpenResult::plain);
	EXPECT_EQ(plain, "plain-key");
	// The variable still holds "plain-key" from the call before, so an empty result shows that the
	// output is overwritten.
	EXPECT_EQ(kp::open("", plain), kp::OpenResult::plain);
	EXPECT_EQ(plain, "");
}

TEST_F(KeyProtectionTest, DamagedOrForeignValuesDoNotOpen)
{
	std::string stored;
	ASSERT_EQ(kp::seal("the-real-key", stored), kp::SealResult::sealed);

	std::string flipped = stored;
	char &c = flipped[flipped.size() / 2];
	// Choosing 'B' when the character is already 'A' guarantees a real change; one fixed letter
	// could leave the value intact.
	c = c == 'A' ? 'B' : 'A';

	nbtest::TempDir other{"nimbrel-kp-other"};
	kp::set_key_file(other.file("streamkey.secret"));
	std::string foreign;
	ASSERT_EQ(kp::seal("the-real-key", foreign), kp::SealResult::sealed);
	// Back to the first key file before the loop, or the foreign value would open with its own
	// key.
	kp::set_key_file(dir.file("streamkey.secret"));

	const std::string cases[] = {
		flipped,                                    // one changed byte
		stored.substr(0, stored.size() - 4),        // cut short
		std::string(kp::protected_prefix),          // mark only
		std::string(kp::protected_prefix) + "!!!!", // not base64
		std::string(kp::protected_prefix) + "AAAA", // too short for nonce and tag
		foreign,                                    // another user's key
	};
	for (const auto &value : cases) {
		// A non-empty start value shows that a failed open clears the output.
		std::string plain = "unchanged";
		EXPECT_EQ(kp::open(value, plain), kp::OpenResult::failed) << value;
		EXPECT_EQ(plain, "") << value;
	}
}

TEST_F(KeyProtectionTest, MissingKeyFileMakesSealedValuesUnreadable)
{
	std::string stored;
	ASSERT_EQ(kp::seal("k", stored), kp::SealResult::sealed);
	ASSERT_EQ(unlink(dir.file("streamkey.secret").c_str()), 0);
	std::string plain;
	EXPECT_EQ(kp::open(stored, plain), kp::OpenResult::failed);
	// Opening never creates a new key: that would hide the loss.
	struct stat st;
	EXPECT_NE(stat(dir.file("streamkey.secret").c_str(), &st), 0);
}

TEST_F(KeyProtectionTest, WithoutKeyFileTheKeyIsStoredAsTyped)
{
	kp::set_key_file("");
	std::string stored;
	EXPECT_EQ(kp::seal("typed", stored), kp::SealResult::unavailable);
	EXPECT_EQ(stored, "typed");

	kp::set_key_file(dir.file("no/such/dir/streamkey.secret"));
	EXPECT_EQ(kp::seal("typed", stored), kp::SealResult::unavailable);
	EXPECT_EQ(stored, "typed");
}

TEST_F(KeyProtectionTest, EmptyAndBinaryKeysRoundTrip)
{
	// The length 3 keeps the zero byte inside the key; without it the string would end after "a".
	for (const std::string key : {std::string(), std::string("a\0b", 3), std::string(300, 'x')}) {
		std::string stored, plain;
		ASSERT_EQ(kp::seal(key, stored), kp::SealResult::sealed);
		EXPECT_EQ(kp::open(stored, plain), kp::OpenResult::opened);
		EXPECT_EQ(plain, key);
	}
}
