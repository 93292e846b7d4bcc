/*
 * Runs an ordinary RTMP stream inside the test process and measures pauses in the flow of data and
 * audio. The stream's constructor builds the chain from source and encoders to service and output,
 * and gives up at the first encoder, service or output that fails, leaving the output null;
 * callers check this before they start it. The two monitors store steady-clock times from other
 * threads under a mutex, and both pass them to the same gap search.
 */
#include "main-stream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <obs-module.h>

#include "process.hpp"

namespace nbtest {

namespace {

// Limits the memory of each monitor; further times are dropped. A counter that moves on every 10
// ms poll reaches it after about 2000 seconds.
constexpr size_t max_times = 200000;
int main_counter = 0;

// One counter serves all prefixes, so a number is not reused within the process: nb_main_color_1
// may be followed by nb_main_venc_2.
std::string unique(const char *prefix)
{
	return std::string(prefix) + "_" + std::to_string(++main_counter);
}

// An RTMP service with nothing but its server and key.
struct TestService {
	// Own copies, because the getters hand out pointers into them that must outlive the settings
	// object; they stay valid until the service is destroyed.
	std::string server, key;
};

const char *service_name(void *)
{
	return "Nimbrel test RTMP service";
}

void *service_create(obs_data_t *settings, obs_service_t *)
{
	auto *s = new TestService;
	s->server = obs_data_get_string(settings, "server");
	s->key = obs_data_get_string(settings, "key");
	return s;
}

void service_destroy(void *data)
{
	delete static_cast<TestService *>(data);
}

const char *service_url(void *data)
{
	return static_cast<TestService *>(data)->server.c_str();
}

const char *service_key(void *data)
{
	return static_cast<TestService *>(data)->key.c_str();
}

const char *service_protocol(void *)
{
	return "RTMP";
}

const char *service_connect_info(void *data, uint32_t type)
{
	auto *s = static_cast<TestService *>(data);
	if (type == OBS_SERVICE_CONNECT_INFO_SERVER_URL)
		return s->server.c_str();
	if (type == OBS_SERVICE_CONNECT_INFO_STREAM_KEY)
		return s->key.c_str();
	// Other kinds of connect info, such as a user name, are reported as not set.
	return nullptr;
}

const char *const test_service_id = "nb_test_rtmp_service";

void register_test_service_once()
{
	static std::once_flag once;
	std::call_once(once, [] {
		obs_service_info info = {};
		info.id = test_service_id;
		info.get_name = service_name;
		info.create = service_create;
		info.destroy = service_destroy;
		info.get_url = service_url;
		info.get_key = service_key;
		info.get_protocol = service_protocol;
		info.get_connect_info = service_connect_info;
		obs_register_service(&info);
	});
}

} // namespace

// The caller owns the returned service and has to release it.
obs_service_t *create_test_rtmp_service(const std::string &server, const std::string &key)
{
	register_test_service_once();
	obs_data_t *ss = obs_data_create();
	obs_data_set_string(ss, "server", server.c_str());
	obs_data_set_string(ss, "key", key.c_str());
	obs_service_t *service = obs_service_create_private(test_service_id, unique("nb_test_service").c_str(), ss);
	obs_data_release(ss);
	return service;
}

// Needs sorted times, as the loop stops at the first one past the end. With a range of 0 to 100
// and times 10, 40 and 90, the distances are 10, 30, 50 and 10, so the result is 50, beginning at
// 40. With no times in the range the whole range is the gap, and of equal gaps the earliest wins.
Gap longest_gap_in(const std::vector<std::chrono::steady_clock::time_point> &times,
		   std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
	auto previous = from;
	std::chrono::steady_clock::duration longest{};
	auto begin = from;
	for (const auto &t : times) {
		if (t < from)
			continue;
		if (t > to)
			break;
		if (t - previous > longest) {
			longest = t - previous;
			begin = previous;
		}
		previous = t;
	}
	// The closing edge counts too: a flow that stopped for good has no later time that would
	// reveal its pause.
	if (to - previous > longest) {
		longest = to - previous;
		begin = previous;
	}
	return {std::chrono::duration_cast<std::chrono::milliseconds>(longest), begin};
}

long resident_kb()
{
	std::string status = read_file("/proc/self/status");
	size_t at = status.find("VmRSS:");
	// The 6 skips the label itself; strtol then passes over the blanks and stops at the unit. A
	// missing label gives 0.
	return at == std::string::npos ? 0 : strtol(status.c_str() + at + 6, nullptr, 10);
}

MainStream::MainStream(const MainStreamOptions &options)
{
	obs_data_t *color = obs_data_create();
	obs_data_set_int(color, "color", 0xFF40A040);
	obs_data_set_int(color, "width", 1920);
	obs_data_set_int(color, "height", 1080);
	if (options.own_source) {
		source_ = obs_source_create_private("color_source_v3", unique("nb_main_color").c_str(), color);
		// Channel 0 feeds the main mix, so this replaces whatever was shown there; the destructor
		// empties the channel again.
		obs_set_output_source(0, source_);
	}
	obs_data_release(color);

	obs_data_t *vs = obs_data_create();
	obs_data_set_int(vs, "bitrate", options.video_bitrate);
	obs_data_set_string(vs, "rate_control", "CBR");
	obs_data_set_int(vs, "keyint_sec", options.keyint_sec);
	obs_data_set_string(vs, "preset", "ultrafast");
	obs_data_set_string(vs, "profile", "main");
	video_encoder_ = obs_video_encoder_create("obs_x264", unique("nb_main_venc").c_str(), vs, nullptr);
	obs_data_release(vs);
	// Returning early leaves output_ null, which ready() reports, and the destructor releases only
	// what was made.
	if (!video_encoder_)
		return;
	// The scaled size has to be set while the encoder is idle, so it is done here and not after
	// start.
	obs_encoder_set_scaled_size(video_encoder_, options.width, options.height);
	obs_encoder_set_video(video_encoder_, obs_get_video());

	obs_data_t *as = obs_data_create();
	obs_data_set_int(as, "bitrate", 128);
	audio_encoder_ = obs_audio_encoder_create("ffmpeg_aac", unique("nb_main_aenc").c_str(), as, 0, nullptr);
	obs_data_release(as);
	if (!audio_encoder_)
		return;
	obs_encoder_set_audio(audio_encoder_, obs_get_audio());

	service_ = create_test_rtmp_service(options.server, options.key);
	if (!service_)
		return;

	// No settings are passed: server and key reach the output through the service attached below.
	output_ = obs_output_create("rtmp_output", unique("nb_main_output").c_str(), nullptr, nullptr);
	if (!output_)
		return;
	obs_output_set_video_encoder(output_, video_encoder_);
	obs_output_set_audio_encoder(output_, audio_encoder_, 0);
	obs_output_set_service(output_, service_);
}

// The output is stopped and released first because it uses the service and the encoders. The
// source leaves channel 0 before its own reference is dropped.
MainStream::~MainStream()
{
	if (output_) {
		if (active())
			stop();
		obs_output_release(output_);
	}
	if (service_)
		obs_service_release(service_);
	if (audio_encoder_)
		obs_encoder_release(audio_encoder_);
	if (video_encoder_)
		obs_encoder_release(video_encoder_);
	if (source_) {
		obs_set_output_source(0, nullptr);
		obs_source_release(source_);
	}
}

bool MainStream::start()
{
	return output_ && obs_output_start(output_);
}

void MainStream::stop(std::chrono::milliseconds limit)
{
	obs_output_stop(output_);
	// obs_output_stop only asks for the stop, so this polls until it has happened. Running into
	// the limit is not reported; active() tells.
	wait_until([this] { return !active(); }, limit);
}

bool MainStream::active() const
{
	return output_ && obs_output_active(output_);
}

uint64_t MainStream::total_bytes() const
{
	return output_ ? obs_output_get_total_bytes(output_) : 0;
}

FlowMonitor::FlowMonitor(std::function<uint64_t()> read, std::chrono::milliseconds period)
	: read_(std::move(read)), period_(period)
{
	// Read before the thread starts, so that the first poll compares with a real value and does
	// not record a move that never happened.
	last_.store(read_());
	thread_ = std::thread([this] {
		// Bounded like every fixture: it ends by itself after an hour.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
		auto next = std::chrono::steady_clock::now();
		while (!quit_.load() && next < deadline) {
			// Stepping from the planned time, not from now, keeps the time spent reading from
			// stretching the period.
			next += period_;
			std::this_thread::sleep_until(next);
			uint64_t value = read_();
			// Any change counts, so a counter that falls back to zero on a restart is also seen as
			// moving.
			if (value != last_.load()) {
				last_.store(value);
				std::lock_guard<std::mutex> lock(mutex_);
				if (moves_.size() < max_times)
					moves_.push_back(std::chrono::steady_clock::now());
			}
		}
	});
}

FlowMonitor::~FlowMonitor()
{
	// The thread uses the members and the read function until it is joined, so whatever that
	// function reads must outlive the monitor.
	quit_.store(true);
	thread_.join();
}

Gap FlowMonitor::longest_gap(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return longest_gap_in(moves_, from, to);
}

AudioTickMonitor::AudioTickMonitor()
{
	obs_add_raw_audio_callback(0, nullptr, on_audio, this);
}

AudioTickMonitor::~AudioTickMonitor()
{
	// libobs finds the callback by the same mix, function and pointer that were registered, so
	// these must match the constructor's.
	obs_remove_raw_audio_callback(0, on_audio, this);
}

void AudioTickMonitor::on_audio(void *param, size_t, struct audio_data *)
{
	auto *self = static_cast<AudioTickMonitor *>(param);
	// Taken before the lock, so that waiting for a reader does not shift the recorded time.
	auto now = std::chrono::steady_clock::now();
	std::lock_guard<std::mutex> lock(self->mutex_);
	if (self->ticks_.size() < max_times)
		self->ticks_.push_back(now);
}

Gap AudioTickMonitor::longest_gap(std::chrono::steady_clock::time_point from,
				  std::chrono::steady_clock::time_point to) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return longest_gap_in(ticks_, from, to);
}

size_t AudioTickMonitor::ticks() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return ticks_.size();
}

} // namespace nbtest
