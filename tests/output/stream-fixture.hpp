#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "canvas/vertical-canvas.hpp"
#include "output/vertical-output.hpp"
#include "rtmp-server.hpp"

// A vertical canvas showing an OBS scene with a solid colour, and the
// module's output type registered, for streams into a local nginx-rtmp.
class StreamFixture : public ::testing::Test {
protected:
	static void SetUpTestSuite();

	void SetUp() override;
	void TearDown() override;

	// The colour (0xAABBGGRR) that fills the OBS scene "Picture".
	static constexpr uint32_t picture_colour = 0xff2040e0;

	OutputConfig config_for(const std::string &url, const std::string &key, uint32_t bitrate = 2500) const;

	// The canvas SetUp makes; a fixture may change it in its constructor.
	CanvasConfig canvas_config;
	std::unique_ptr<VerticalCanvas> canvas;
	OBSSceneAutoRelease picture;
	OBSSourceAutoRelease colour;
};

// Waits (bounded) until the controller reports the stream as stopped.
bool wait_inactive(VerticalOutput &output);
