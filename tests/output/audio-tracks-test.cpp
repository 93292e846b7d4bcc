// The audio track choice and when another output's audio encoder can stand
// in for one of ours.

#include <gtest/gtest.h>

#include "output/encoder-setup.hpp"

TEST(AudioTracks, EachChoiceCarriesItsTracksAndTheirBitrate)
{
	EXPECT_EQ(audio_track_count_of(AudioTracks::all), 6u);
	EXPECT_EQ(audio_track_count_of(AudioTracks::first), 1u);
	// The bitrate is the sum over the tracks: 6 * 160 = 960.
	EXPECT_EQ(audio_bitrate_of(AudioTracks::all), 960);
	EXPECT_EQ(audio_bitrate_of(AudioTracks::first), 160);
	EXPECT_EQ(OutputConfig().audio_tracks, AudioTracks::all);
}

TEST(AudioTracks, ASingleTrackCarriesTheActiveScenesMixWhenTheSwitchIsOn)
{
	// Only a single track with the switch on is redirected to the active scene's mix. Otherwise
	// the slot number is the mixer index, so slot 5 of six tracks reads mixer 5 whatever the
	// switch says.
	const struct {
		AudioTracks tracks;
		bool scene_audio;
		size_t slot;
		size_t mixer;
	} cases[] = {
		{AudioTracks::first, true, 0, active_scene_audio_mixer_index},
		{AudioTracks::first, false, 0, 0},
		// Six tracks: track 6 carries it already, every slot its own mix.
		{AudioTracks::all, true, 0, 0},
		{AudioTracks::all, true, 5, 5},
		{AudioTracks::all, false, 3, 3},
	};
	for (const auto &c : cases)
		EXPECT_EQ(audio_mixer_of_slot(c.tracks, c.scene_audio, c.slot), c.mixer)
			<< audio_track_count_of(c.tracks) << " tracks, switch " << c.scene_audio << ", slot " << c.slot;
	// The mask is the bit of that mixer: 1 << 5 = 0x20, the sixth track.
	EXPECT_EQ(ACTIVE_SCENE_AUDIO_MIXER, 0x20u);
}

TEST(AudioTracks, AnEncoderFitsOnlyWithTheSameMixCodecBitrateAndRate)
{
	// The rows below are mixer, codec, bitrate and sample rate. Each refused row differs from
	// `wanted` in one field, so dropping any one comparison would fail a row.
	const AudioEncoderFacts wanted = own_audio_encoder_facts(0, 48000);
	EXPECT_EQ(wanted.codec, "aac");
	EXPECT_EQ(wanted.bitrate, 160);
	const struct {
		AudioEncoderFacts offered;
		bool fits;
	} cases[] = {
		{{0, "aac", 160, 48000}, true},  {{1, "aac", 160, 48000}, false}, {{0, "opus", 160, 48000}, false},
		{{0, "aac", 128, 48000}, false}, {{0, "aac", 160, 44100}, false}, {{0, "aac", 160, 0}, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(audio_encoder_fits(c.offered, wanted), c.fits)
			<< c.offered.mixer << " " << c.offered.codec << " " << c.offered.bitrate << " "
			<< c.offered.sample_rate;
	// A rate of 0 never fits, even against another 0, where plain equality would accept it.
	EXPECT_FALSE(audio_encoder_fits({0, "aac", 160, 0}, own_audio_encoder_facts(0, 0)));
}
