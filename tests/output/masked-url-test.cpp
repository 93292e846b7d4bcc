// What of a destination the log may show: the one masking function every
// line that prints a server or destination goes through.

#include <gtest/gtest.h>

#include "mux/destination.hpp"

TEST(MaskedUrl, MasksUserInformationAndSecretQueryValues)
{
	const struct {
		const char *url;
		const char *expected;
	} cases[] = {
		{"rtmp://h/live", "rtmp://h/live"},
		{"rtmp://127.0.0.1:1935/live/", "rtmp://127.0.0.1:1935/live/"},
		{"rtmp://user:password@h:1935/app", "rtmp://***@h:1935/app"},
		{"rtmps://u@h/app", "rtmps://***@h/app"},
		{"rtmp://h/a@b/k", "rtmp://h/a@b/k"},
		{"srt://h:9000", "srt://h:9000"},
		{"srt://h:9000?mode=caller&latency=200", "srt://h:9000?mode=caller&latency=200"},
		{"srt://h:9000?passphrase=0123456789ab&mode=caller", "srt://h:9000?passphrase=***&mode=caller"},
		{"srt://h:9000?mode=caller&streamid=#!::r=live/k,m=publish", "srt://h:9000?mode=caller&streamid=***"},
		{"SRT://h:1?PassPhrase=x&StreamID=y&pbkeylen=16", "SRT://h:1?PassPhrase=***&StreamID=***&pbkeylen=16"},
		{"srt://u:p@h:1?passphrase=a;b#c&x=1", "srt://***@h:1?passphrase=***&x=1"},
		{"rtmp://h/app?token=abc&key=def&foo=bar", "rtmp://h/app?token=***&key=***&foo=bar"},
		{"srt://h:1?passphrase=", "srt://h:1?passphrase=***"},
		{"srt://h:1?passphrase", "srt://h:1?passphrase"},
		{"srt://h:1?&&passphrase=s&", "srt://h:1?&&passphrase=***&"},
		{"", ""},
		{"not a url", "not a url"},
	};
	// A value runs up to the next &, so a;b#c is hidden whole; an empty value still gets ***, a
	// name without = does not.
	for (const auto &c : cases)
		EXPECT_EQ(masked_url(c.url), c.expected) << c.url;
}
