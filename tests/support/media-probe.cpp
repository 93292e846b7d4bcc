/*
 * Runs ffprobe and ffmpeg as child processes and turns their output into plain structs and
 * vectors. The probing functions pass ffprobe's section listing through parse_sections and convert
 * the text fields with helpers that supply a fallback for missing values. keyframe_times and
 * decode_frame_rgb call probe_media first to learn about the video stream, then start a second
 * process for the packets or the pixels. first_video_nal_types works on the bytes that
 * first_video_packet_bytes rebuilds from a hex dump.
 */
#include "media-probe.hpp"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "process.hpp"

namespace nbtest {

namespace {

constexpr auto probe_timeout = std::chrono::seconds(60);

// "key=value" lines of ffprobe's "default" writer, without section markers.
std::vector<std::map<std::string, std::string>> parse_sections(const std::string &text, const std::string &section)
{
	// One map per section, in output order. The marker of a section nested inside has no '=' and
	// is skipped, so the nested keys land in the enclosing map.
	std::vector<std::map<std::string, std::string>> out;
	std::istringstream in(text);
	std::string line;
	bool inside = false;
	while (std::getline(in, line)) {
		if (line == "[" + section + "]") {
			out.emplace_back();
			inside = true;
		} else if (line == "[/" + section + "]") {
			inside = false;
		} else if (inside) {
			// Only the first '=' splits, so "TAG:comment=a=b" gives the key "TAG:comment" and the
			// value "a=b".
			size_t eq = line.find('=');
			if (eq != std::string::npos)
				out.back()[line.substr(0, eq)] = line.substr(eq + 1);
		}
	}
	return out;
}

std::string value(const std::map<std::string, std::string> &m, const std::string &key)
{
	auto it = m.find(key);
	return it == m.end() ? std::string() : it->second;
}

double to_double(const std::string &s, double fallback = 0)
{
	// ffprobe prints N/A for a value it does not know; that and a missing key both give the
	// fallback.
	if (s.empty() || s == "N/A")
		return fallback;
	char *end = nullptr;
	double v = strtod(s.c_str(), &end);
	// strtod leaves end at the start of the text when it could read no number.
	return end == s.c_str() ? fallback : v;
}

int64_t to_int(const std::string &s)
{
	if (s.empty() || s == "N/A")
		return 0;
	return strtoll(s.c_str(), nullptr, 10);
}

// Turns a fraction into a number: "30000/1001" gives about 29.97, and "0/0" gives 0 instead of a
// division by zero. Text without a slash is read as a plain number.
double rate(const std::string &s)
{
	size_t slash = s.find('/');
	if (slash == std::string::npos)
		return to_double(s);
	double num = to_double(s.substr(0, slash));
	double den = to_double(s.substr(slash + 1));
	return den > 0 ? num / den : 0;
}

} // namespace

// The pointer leads into streams, so it is good only while this MediaInfo lives and its vector is
// unchanged. Null when no stream has the type.
const ProbedStream *MediaInfo::first(const std::string &codec_type) const
{
	for (const auto &s : streams)
		if (s.codec_type == codec_type)
			return &s;
	return nullptr;
}

size_t MediaInfo::count(const std::string &codec_type) const
{
	size_t n = 0;
	for (const auto &s : streams)
		n += s.codec_type == codec_type;
	return n;
}

MediaInfo probe_media(const std::string &path_or_url)
{
	MediaInfo info;
	int status = 0;
	std::string out = run_command({"ffprobe", "-v", "error", "-show_format", "-show_streams", path_or_url},
				      probe_timeout, &status);
	// A failed run leaves ok false and the stream list empty.
	if (status != 0)
		return info;
	auto formats = parse_sections(out, "FORMAT");
	if (!formats.empty()) {
		info.format_name = value(formats[0], "format_name");
		info.duration = to_double(value(formats[0], "duration"));
	}
	for (const auto &m : parse_sections(out, "STREAM")) {
		ProbedStream s;
		s.index = static_cast<int>(to_int(value(m, "index")));
		s.codec_type = value(m, "codec_type");
		s.codec_name = value(m, "codec_name");
		s.profile = value(m, "profile");
		s.width = static_cast<int>(to_int(value(m, "width")));
		s.height = static_cast<int>(to_int(value(m, "height")));
		s.r_frame_rate = value(m, "r_frame_rate");
		s.frame_rate = rate(value(m, "avg_frame_rate"));
		// An average of "0/0" comes out of rate() as 0, and the nominal rate takes its place.
		if (s.frame_rate <= 0)
			s.frame_rate = rate(s.r_frame_rate);
		s.bit_rate = to_int(value(m, "bit_rate"));
		s.has_b_frames = to_int(value(m, "has_b_frames")) > 0;
		s.sample_rate = static_cast<int>(to_int(value(m, "sample_rate")));
		s.channels = static_cast<int>(to_int(value(m, "channels")));
		s.start_time = to_double(value(m, "start_time"));
		s.duration = to_double(value(m, "duration"));
		info.streams.push_back(s);
	}
	// A format section alone is not enough: ok needs at least one stream.
	info.ok = !info.streams.empty();
	return info;
}

std::vector<ProbedPacket> probe_packets(const std::string &path)
{
	std::vector<ProbedPacket> out;
	int status = 0;
	std::string text = run_command({"ffprobe", "-v", "error", "-show_packets", "-show_entries",
					"packet=stream_index,pts_time,dts_time,flags,size", path},
				       probe_timeout, &status);
	for (const auto &m : parse_sections(text, "PACKET")) {
		ProbedPacket p;
		p.stream_index = static_cast<int>(to_int(value(m, "stream_index")));
		// NaN keeps a missing timestamp apart from a real time of 0; timestamps_monotonic relies
		// on it for dts.
		p.pts = to_double(value(m, "pts_time"), NAN);
		p.dts = to_double(value(m, "dts_time"), NAN);
		p.key = value(m, "flags").find('K') != std::string::npos;
		p.size = static_cast<int>(to_int(value(m, "size")));
		out.push_back(p);
	}
	return out;
}

std::vector<double> keyframe_times(const std::string &path)
{
	MediaInfo info = probe_media(path);
	const ProbedStream *video = info.first("video");
	std::vector<double> out;
	if (!video)
		return out;
	// probe_packets lists the packets of all streams, so the index from the first probe picks out
	// the video ones.
	for (const auto &p : probe_packets(path))
		if (p.stream_index == video->index && p.key)
			out.push_back(p.pts);
	return out;
}

bool timestamps_monotonic(const std::vector<ProbedPacket> &packets, std::string *why)
{
	// The last dts is kept per stream because packets are interleaved: stream 1 at 1.9 s may
	// follow stream 0 at 2.0 s without breaking the order.
	std::map<int, double> last;
	for (size_t i = 0; i < packets.size(); i++) {
		const auto &p = packets[i];
		// A packet without a dts is not compared and does not replace the last known one.
		if (std::isnan(p.dts))
			continue;
		auto it = last.find(p.stream_index);
		if (it != last.end() && p.dts < it->second) {
			if (why) {
				std::ostringstream ss;
				ss << "packet " << i << " of stream " << p.stream_index << ": dts " << p.dts
				   << " after " << it->second;
				*why = ss.str();
			}
			return false;
		}
		last[p.stream_index] = p.dts;
	}
	return true;
}

std::string decode_errors(const std::string &path)
{
	int status = 0;
	// The shell is there to join stderr to stdout. sh puts the argument after the script into $0,
	// and the quotes keep a path with spaces in one piece.
	std::string out = run_command({"sh", "-c", "exec ffmpeg -nostdin -v error -i \"$0\" -f null - 2>&1", path},
				      probe_timeout, &status);
	// A failure without a message still has to give text, since an empty result means no errors.
	if (status != 0 && out.empty())
		out = "ffmpeg exited with status " + std::to_string(status);
	return out;
}

void RgbFrame::mean(double &r, double &g, double &b) const
{
	r = g = b = 0;
	// Three bytes make a pixel; an empty frame leaves all three means at 0.
	size_t n = pixels.size() / 3;
	if (n == 0)
		return;
	for (size_t i = 0; i < n; i++) {
		r += pixels[i * 3];
		g += pixels[i * 3 + 1];
		b += pixels[i * 3 + 2];
	}
	r /= n;
	g /= n;
	b /= n;
}

RgbFrame decode_frame_rgb(const std::string &path, int index)
{
	RgbFrame frame;
	MediaInfo info = probe_media(path);
	const ProbedStream *video = info.first("video");
	if (!video || video->width <= 0 || video->height <= 0)
		return frame;
	int status = 0;
	// The backslash keeps ffmpeg's filter parser from reading the comma as the start of another
	// filter. For index 2 the text is select=eq(n\,2), with frames counted from 0.
	std::string filter = "select=eq(n\\," + std::to_string(index) + ")";
	std::string out = run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", filter,
				       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
				      probe_timeout, &status);
	// The cast comes first so that the product is computed in size_t. A 1280x720 frame must give
	// 2764800 bytes; an index past the last frame gives none and so returns the empty frame.
	size_t expected = static_cast<size_t>(video->width) * video->height * 3;
	if (status != 0 || out.size() != expected)
		return frame;
	frame.width = video->width;
	frame.height = video->height;
	frame.pixels.assign(out.begin(), out.end());
	return frame;
}

std::vector<uint8_t> first_video_packet_bytes(const std::string &path)
{
	std::vector<uint8_t> bytes;
	int status = 0;
	// The interval %+#1 stops reading after one packet.
	std::string out = run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
				       "-show_packets", "-show_data", path},
				      probe_timeout, &status);
	// The hex dump: "00000000: 0000 0001 09f0 ...  ascii".
	std::istringstream in(out);
	std::string line;
	bool in_data = false;
	while (std::getline(in, line)) {
		if (line == "data=") {
			if (!bytes.empty())
				break;
			in_data = true;
			continue;
		}
		if (!in_data)
			continue;
		// The first line without an offset and a colon ends the dump.
		if (line.size() < 10 || line[8] != ':')
			break;
		// The offset, colon and space fill the first 10 columns. Eight groups of four digits, each
		// with a space, fill the next 40, which keeps the ASCII column out, where letters such as
		// "a" would pass for hex digits.
		std::string hex = line.substr(10, std::min<size_t>(40, line.size() - 10));
		std::string digits;
		for (char c : hex)
			if (isxdigit(static_cast<unsigned char>(c)))
				digits += c;
		for (size_t i = 0; i + 1 < digits.size(); i += 2)
			bytes.push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
	}
	return bytes;
}

std::vector<int> first_video_nal_types(const std::string &path)
{
	std::vector<int> types;
	std::vector<uint8_t> d = first_video_packet_bytes(path);
	size_t n = d.size();
	// Looks for the start code 00 00 01; the four-byte form 00 00 00 01 matches one byte later.
	// Writing i + 3 < n avoids the wrap-around that n - 3 would have on short data.
	for (size_t i = 0; i + 3 < n; i++) {
		if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
			// The low five bits of an H.264 NAL header are its type: 0x67 gives 7 and 0x65 gives
			// 5.
			types.push_back(d[i + 3] & 0x1f);
			// Together with the loop's own step this moves past the header byte.
			i += 3;
		}
	}
	return types;
}

} // namespace nbtest
