/*
 * Turns an H.264/AAC file into packets that a test can feed to an output, with stub encoders
 * standing behind them. The recorder has ffmpeg write the file, the loader demuxes it into a
 * Recorded, and the packet builder wraps one stored packet in the host's structure. The stub
 * encoders get their data from one file-level pointer, read when an encoder's create callback
 * runs, so a recording has to be registered before that. Headers and packets point into the
 * recording's own vectors, which must stay alive and unchanged while the host uses them.
 */
#include "replay-packets.hpp"

#include <mutex>

#include <obs-module.h>

#include "mux/nal-units.hpp"
#include "process.hpp"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace nbtest {

namespace {

// Borrowed, not owned. Changing it affects later create calls only, since an encoder keeps the
// pointer it was given.
Recorded *replay = nullptr;

void *replay_create(obs_data_t *, obs_encoder_t *)
{
	return replay;
}
// Nothing to free: the encoder's data is the caller's recording.
void replay_destroy(void *) {}
bool replay_encode(void *, encoder_frame *, encoder_packet *, bool *received)
{
	*received = false;
	// True with `received` false means "no packet yet"; returning false would be an encoding error
	// to the host.
	return true;
}
bool replay_video_header(void *data, uint8_t **extra, size_t *size)
{
	auto *r = static_cast<Recorded *>(data);
	*extra = r->video_header.data();
	*size = r->video_header.size();
	return true;
}
bool replay_audio_header(void *data, uint8_t **extra, size_t *size)
{
	auto *r = static_cast<Recorded *>(data);
	*extra = r->audio_header.data();
	*size = r->audio_header.size();
	return true;
}
size_t replay_frame_size(void *)
{
	// An AAC-LC frame holds 1024 samples for each channel.
	return 1024;
}
const char *replay_name(void *)
{
	return "Replay";
}

} // namespace

bool make_recording(const std::string &path, int seconds, int width, int height, int video_kbps)
{
	// One string serves as bitrate, peak rate and buffer size, so 6000 gives "6000k" and a rate
	// buffer of one second.
	const std::string rate = std::to_string(video_kbps) + "k";
	// Starts as a failure, so that success needs a 0 to be written here.
	int status = -1;
	run_command({"ffmpeg",
		     "-nostdin",
		     "-v",
		     "error",
		     "-y",
		     "-f",
		     "lavfi",
		     "-i",
		     "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
			     ":rate=30:duration=" + std::to_string(seconds),
		     "-f",
		     "lavfi",
		     "-i",
		     "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
		     "-c:v",
		     "libx264",
		     "-preset",
		     "ultrafast",
		     "-b:v",
		     rate,
		     "-maxrate",
		     rate,
		     "-bufsize",
		     rate,
		     "-g",
		     "60",
		     "-pix_fmt",
		     "yuv420p",
		     "-c:a",
		     "aac",
		     "-b:a",
		     "160k",
		     "-f",
		     "matroska",
		     path},
		    std::chrono::minutes(3), &status);
	return status == 0;
}

bool load_recording(const std::string &path, Recorded &out)
{
	AVFormatContext *in = nullptr;
	if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
		return false;
	avformat_find_stream_info(in, nullptr);
	int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	int a = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
	if (v < 0 || a < 0) {
		avformat_close_input(&in);
		return false;
	}
	AVCodecParameters *vpar = in->streams[v]->codecpar;
	uint8_t *units = nullptr;
	size_t units_size = 0;
	// Matroska keeps the H.264 header in avcC form; the host's form has start codes, so it is
	// converted before it is stored.
	if (!avcc_to_annexb(vpar->extradata, vpar->extradata_size, &units, &units_size)) {
		avformat_close_input(&in);
		return false;
	}
	out.video_header.assign(units, units + units_size);
	av_free(units);
	AVCodecParameters *apar = in->streams[a]->codecpar;
	out.audio_header.assign(apar->extradata, apar->extradata + apar->extradata_size);
	out.video_tb = in->streams[v]->time_base;
	out.audio_tb = in->streams[a]->time_base;

	AVBSFContext *bsf = nullptr;
	av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsf);
	// The filter's input parameters and time base have to be set before its init, which works out
	// the output from them.
	avcodec_parameters_copy(bsf->par_in, vpar);
	bsf->time_base_in = out.video_tb;
	av_bsf_init(bsf);
	AVPacket *pkt = av_packet_alloc();
	while (av_read_frame(in, pkt) >= 0) {
		if (pkt->stream_index == a) {
			out.packets.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
					       pkt->dts, false, true});
		} else if (pkt->stream_index == v && av_bsf_send_packet(bsf, pkt) == 0) {
			// A successful send takes over the packet's content, so the same packet can receive
			// the output. One input may give several outputs, hence the loop until the filter has
			// no more.
			while (av_bsf_receive_packet(bsf, pkt) == 0) {
				out.packets.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
						       pkt->dts, true, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
				av_packet_unref(pkt);
			}
		}
		// Releases audio packets, packets of other streams and those the filter refused; on an
		// already empty packet it does nothing.
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	av_bsf_free(&bsf);
	avformat_close_input(&in);
	return !out.packets.empty();
}

void register_replay_encoders(Recorded *recording)
{
	replay = recording;
	// The ids are registered once per process; later calls only swap the pointer above.
	static std::once_flag once;
	std::call_once(once, [] {
		obs_encoder_info video = {};
		video.id = "nb_bench_replay_h264";
		video.type = OBS_ENCODER_VIDEO;
		video.codec = "h264";
		video.get_name = replay_name;
		video.create = replay_create;
		video.destroy = replay_destroy;
		video.encode = replay_encode;
		video.get_extra_data = replay_video_header;
		obs_register_encoder(&video);
		// Starting from the video description keeps the shared callbacks; what differs for audio
		// is overwritten below.
		obs_encoder_info audio = video;
		audio.id = "nb_bench_replay_aac";
		audio.type = OBS_ENCODER_AUDIO;
		audio.codec = "aac";
		audio.get_frame_size = replay_frame_size;
		audio.get_extra_data = replay_audio_header;
		obs_register_encoder(&audio);
	});
}

encoder_packet replay_packet(Recorded &recording, Recorded::Packet &p, int64_t shift)
{
	encoder_packet pkt = {};
	pkt.data = p.bytes.data();
	pkt.size = p.bytes.size();
	// The shift counts ticks, not seconds: in a 1/1000 time base, 2000 moves the packet by two
	// seconds.
	pkt.pts = p.pts + shift;
	pkt.dts = p.dts + shift;
	pkt.type = p.video ? OBS_ENCODER_VIDEO : OBS_ENCODER_AUDIO;
	pkt.keyframe = p.key;
	pkt.track_idx = 0;
	AVRational tb = p.video ? recording.video_tb : recording.audio_tb;
	pkt.timebase_num = tb.num;
	pkt.timebase_den = tb.den;
	return pkt;
}

} // namespace nbtest
