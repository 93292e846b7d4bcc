/*
 * Builds a small live stream inside the host for a test: a colour source in a view with its own
 * video mix, encoders on that mix and on the host's audio, and an output fed by them. The
 * constructor makes the chain front to back and returns at the first part that fails, so ready()
 * has to be checked before start() or stop(), which use the output unchecked. The host's "stop"
 * signal arrives through on_stop, which leaves its code and a count in atomics that the waiting
 * methods poll. Teardown runs from the output back to the source.
 */
#include "mux-rig.hpp"

#include <climits>
#include <link.h>
#include <dlfcn.h>
#include <mutex>

#include "late-header-encoder.hpp"
#include "mux/mux-output.hpp"
#include "mux/mux-state.hpp"
#include "process.hpp"

#if defined(__SANITIZE_THREAD__)
// libsrt restarts its threads in a forked child (an atfork handler), before
// the child execs the ffprobe or peer the test asked for.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options()
{
	return "die_after_fork=0";
}

#endif

namespace nbtest {

namespace {

int rig_counter = 0;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer aborts when a library named in its called_from_lib list is
// unloaded, as the host does with its plug-ins and GL stack at shut-down:
// keep everything loaded so far mapped until the process ends.
int pin_library(dl_phdr_info *info, size_t, void *)
{
	// The main program is listed with an empty name and needs no pinning. RTLD_NOLOAD loads
	// nothing new; it only lets RTLD_NODELETE be added to a library already mapped.
	if (info->dlpi_name && info->dlpi_name[0])
		dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
	// Any other value would end the walk at this library.
	return 0;
}

void pin_loaded_libraries()
{
	dl_iterate_phdr(pin_library, nullptr);
}
#else
void pin_loaded_libraries() {}
#endif

// One counter serves all prefixes: a first rig with one audio track gets nb_test_color_1,
// nb_test_venc_2, nb_test_aenc_3 and nb_test_output_4. It is a plain int, so rigs must not be
// built on several threads at once.
std::string unique(const char *prefix)
{
	return std::string(prefix) + "_" + std::to_string(++rig_counter);
}

} // namespace

void register_mux_output_once()
{
	static std::once_flag once;
	std::call_once(once, [] {
		pin_loaded_libraries();
		register_vertical_mux_output();
	});
}

MuxRig::MuxRig(const MuxRigOptions &options) : options_(options)
{
	register_mux_output_once();
	register_late_header_encoder_once();

	obs_data_t *color = obs_data_create();
	obs_data_set_int(color, "color", options.color);
	obs_data_set_int(color, "width", options.width);
	obs_data_set_int(color, "height", options.height);
	source_ = obs_source_create_private("color_source_v3", unique("nb_test_color").c_str(), color);
	obs_data_release(color);

	view_ = obs_view_create();
	obs_view_set_source(view_, 0, source_);
	obs_video_info ovi = {};
	// Starts from the host's own video settings, so that only size and frame rate differ in this
	// mix.
	obs_get_video_info(&ovi);
	ovi.base_width = ovi.output_width = options.width;
	ovi.base_height = ovi.output_height = options.height;
	ovi.fps_num = options.fps_num;
	ovi.fps_den = options.fps_den;
	video_ = obs_view_add2(view_, &ovi);
	if (!video_)
		return;

	obs_data_t *vs = obs_data_create();
	obs_data_set_int(vs, "bitrate", options.video_bitrate);
	obs_data_set_string(vs, "rate_control", "CBR");
	obs_data_set_int(vs, "keyint_sec", options.keyint_sec);
	if (options.video_encoder_id == "obs_x264") {
		obs_data_set_string(vs, "preset", "ultrafast");
		obs_data_set_string(vs, "profile", "main");
		obs_data_set_string(vs, "x264opts", options.x264opts.c_str());
	} else if (options.video_preset) {
		obs_data_set_int(vs, "preset", options.video_preset);
	}
	video_encoder_ =
		obs_video_encoder_create(options.video_encoder_id.c_str(), unique("nb_test_venc").c_str(), vs, nullptr);
	obs_data_release(vs);
	if (!video_encoder_)
		return;
	obs_encoder_set_video(video_encoder_, video_);

	for (size_t track : options.audio_tracks) {
		obs_data_t *as = obs_data_create();
		obs_data_set_int(as, "bitrate", 128);
		obs_data_set_int(as, "ready_after", options.audio_ready_after);
		obs_encoder_t *enc = obs_audio_encoder_create(options.audio_encoder_id.c_str(),
							      unique("nb_test_aenc").c_str(), as, track, nullptr);
		obs_data_release(as);
		if (!enc)
			return;
		obs_encoder_set_audio(enc, obs_get_audio());
		audio_encoders_.push_back(enc);
	}

	obs_data_t *os = obs_data_create();
	obs_data_set_string(os, "server", options.server.c_str());
	obs_data_set_string(os, "key", options.key.c_str());
	if (options.set_fps) {
		obs_data_set_int(os, "fps_num", options.fps_num);
		obs_data_set_int(os, "fps_den", options.fps_den);
	}
	if (const char *codec = obs_encoder_get_codec(video_encoder_))
		obs_data_set_string(os, mux_video_codec_setting, codec);
	const char *id = options.output_id.empty() ? vertical_mux_output_id : options.output_id.c_str();
	output_ = obs_output_create(id, unique("nb_test_output").c_str(), os, nullptr);
	obs_data_release(os);
	if (!output_)
		return;
	obs_output_set_video_encoder(output_, video_encoder_);
	// The slot is the track number, not the position in the list: tracks {0, 2} fill slots 0 and 2
	// and leave 1 empty.
	for (size_t i = 0; i < audio_encoders_.size(); i++)
		obs_output_set_audio_encoder(output_, audio_encoders_[i], options.audio_tracks[i]);
	signal_handler_connect(obs_output_get_signal_handler(output_), "stop", on_stop, this);
}

MuxRig::~MuxRig()
{
	// Also runs after a constructor that gave up half-way, hence the check on each part. The
	// output goes first because it uses the encoders, and they in turn use the view's video.
	if (output_) {
		if (obs_output_active(output_))
			stop();
		release_output();
	}
	for (obs_encoder_t *enc : audio_encoders_)
		obs_encoder_release(enc);
	if (video_encoder_)
		obs_encoder_release(video_encoder_);
	if (view_) {
		if (video_)
			obs_view_remove(view_);
		obs_view_set_source(view_, 0, nullptr);
		obs_view_destroy(view_);
	}
	if (source_)
		obs_source_release(source_);
}

void MuxRig::release_output()
{
	if (!output_)
		return;
	// Comes before the release, so that a "stop" raised while the output is torn down no longer
	// reaches this rig.
	signal_handler_disconnect(obs_output_get_signal_handler(output_), "stop", on_stop, this);
	obs_output_release(output_);
	output_ = nullptr;
}

void MuxRig::on_stop(void *data, calldata_t *cd)
{
	auto *rig = static_cast<MuxRig *>(data);
	// Code before count: whoever sees the count raised also finds the code set.
	rig->stop_code_.store(static_cast<int>(calldata_int(cd, "code")));
	rig->stop_signals_.fetch_add(1);
}

bool MuxRig::start()
{
	// Reset before the start, since a quick failure may signal from another thread and a later
	// reset would wipe it out.
	stop_code_.store(INT32_MIN);
	stop_signals_.store(0);
	return obs_output_start(output_);
}

std::chrono::milliseconds MuxRig::stop(std::chrono::milliseconds limit)
{
	auto t0 = std::chrono::steady_clock::now();
	obs_output_stop(output_);
	// Running into the limit is not reported apart from the time returned; active() tells whether
	// the output really ended.
	wait_until([this] { return !obs_output_active(output_); }, limit);
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

bool MuxRig::active() const
{
	return output_ && obs_output_active(output_);
}

int MuxRig::frames() const
{
	return output_ ? obs_output_get_total_frames(output_) : 0;
}

bool MuxRig::wait_frames(int frames, std::chrono::milliseconds timeout) const
{
	return wait_until([&] { return this->frames() >= frames; }, timeout);
}

bool MuxRig::wait_stop_signal(std::chrono::milliseconds timeout) const
{
	return wait_until([this] { return stop_code_.load() != INT32_MIN; }, timeout);
}

std::string MuxRig::last_error() const
{
	if (!output_)
		return "";
	// The host keeps the text without a lock of its own; the output sets it
	// only under state_mutex, so reading under that lock is safe.
	auto *state = static_cast<MuxState *>(obs_obj_get_data(output_));
	// The cast above requires the output's data to be a MuxState, also for a type chosen through
	// output_id.
	std::lock_guard<std::mutex> lock(state->state_mutex);
	const char *e = obs_output_get_last_error(output_);
	// The text is copied into the returned string while the lock is still held.
	return e ? e : "";
}

} // namespace nbtest
