/*
 * Scans all packets for the lowest presentation time of the first video and the first audio
 * stream, because with reordered frames the first packet stored need not be the first shown.
 */
#include "stream-checks.hpp"

#include <cmath>

#include "media-probe.hpp"

namespace nbtest {

StreamStarts stream_starts(const std::string &file)
{
	// NAN marks "nothing seen yet" and stays for a missing stream.
	StreamStarts s{NAN, NAN};
	MediaInfo info = probe_media(file);
	const ProbedStream *v = info.first("video");
	const ProbedStream *a = info.first("audio");
	for (const auto &p : probe_packets(file)) {
		if (v && p.stream_index == v->index && (std::isnan(s.video) || p.pts < s.video))
			s.video = p.pts;
		if (a && p.stream_index == a->index && (std::isnan(s.audio) || p.pts < s.audio))
			s.audio = p.pts;
	}
	return s;
}

} // namespace nbtest
