#!/usr/bin/env python3
"""A stand-in for Enhanced Broadcasting's configuration service on loopback,
for OBS started with `--config-url http://127.0.0.1:PORT/`.

    config-service.py PORT INGEST_FILE REQUEST_LOG

Answers each POST as the real service does: one H.264 encoder (x264,
ultrafast) for each canvas the request lists in `preferences.canvases`, at
that canvas's output size, on its `canvas_index`, and the ingest endpoint
read from INGEST_FILE at that moment (an RTMP URL, written by the test
before each start). Each request's body is appended to REQUEST_LOG, one line
each, and "listening" is printed once the port accepts connections.
"""
import http.server
import json
import sys


def answer(request, ingest):
    canvases = request.get("preferences", {}).get("canvases") or []
    encoders = []
    for index, canvas in enumerate(canvases):
        fps = canvas.get("framerate") or {"numerator": 30, "denominator": 1}
        encoders.append({
            "type": "obs_x264",
            "width": canvas.get("width", 0),
            "height": canvas.get("height", 0),
            "framerate": fps,
            "canvas_index": index,
            "settings": {
                "rate_control": "CBR",
                "bitrate": 300,
                "keyint_sec": 1,
                "preset": "ultrafast",
                "profile": "main",
                "bframes": 0,
            },
        })
    return {
        "meta": {"service": "IVS", "schema_version": "2025-01-25", "config_id": ""},
        "status": {"result": "success"},
        "ingest_endpoints": [{"protocol": "RTMP", "url_template": ingest + "/{stream_key}"}],
        "encoder_configurations": encoders,
        "audio_configurations": {
            "live": [{"codec": "aac", "track_id": 1, "channels": 2, "settings": {"bitrate": 96}}],
        },
    }


def main():
    port, ingest_file, request_log = int(sys.argv[1]), sys.argv[2], sys.argv[3]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with open(request_log, "ab") as log:
                log.write(body.replace(b"\n", b" ") + b"\n")
            with open(ingest_file) as f:
                ingest = f.read().strip()
            reply = json.dumps(answer(json.loads(body), ingest)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", port), Handler)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
