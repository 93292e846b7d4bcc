#pragma once

#include <mutex>
#include <string>

#include <obs.hpp>

#include "output/encoder-setup.hpp"
#include "output/output-config.hpp"

class VerticalCanvas;

inline constexpr const char *vertical_output_type_id = "nb_vertical_mux_rtmp";

// Starts and stops the vertical stream. Each start builds a fresh video
// encoder on the canvas's video mix, six AAC encoders and one output of the
// module's own type, trying the next encoder candidate whenever the host
// refuses one. Lives on the UI thread; `mutex` serialises every operation and
// is taken after runtime_mutex, never before.
class VerticalOutput {
public:
	VerticalOutput(VerticalCanvas *canvas, const OutputConfig &config);
	~VerticalOutput();

	VerticalOutput(const VerticalOutput &) = delete;
	VerticalOutput &operator=(const VerticalOutput &) = delete;

	bool init();
	bool start();
	void stop();
	bool active();
	void update_config(const OutputConfig &config);

private:
	bool start_with_fallback();
	bool create_output();
	void release_all();

	// The output's "stop" signal; takes no lock and touches no field.
	static void on_output_stop(void *data, calldata_t *cd);

	VerticalCanvas *const canvas;
	OutputConfig config;
	EncoderSet encoders;
	OBSOutputAutoRelease output;
	std::string active_encoder;
	bool initialised = false;
	std::mutex mutex;
};
