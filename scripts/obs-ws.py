#!/usr/bin/env python3
"""A small obs-websocket (protocol 5) client on the standard library alone.

    obs-ws.py --port PORT [--wait SECONDS] REQUEST [JSON-DATA]

Sends one request to OBS on 127.0.0.1 (no authentication) and prints the
response data as JSON. Exits 1 when the request fails, 2 when OBS cannot be
reached within --wait seconds.
"""
import argparse
import base64
import json
import os
import socket
import struct
import sys
import time


class WebSocket:
    def __init__(self, port, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (
            "GET / HTTP/1.1\r\n"
            f"Host: 127.0.0.1:{port}\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\n"
            "Sec-WebSocket-Protocol: obswebsocket.json\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n"
        )
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("connection closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.decode(errors="replace").split("\r\n", 1)[0])

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("connection closed")
            data += chunk
        return data

    def send(self, message):
        """Sends a message: a dict, or its JSON text as it is."""
        text = message if isinstance(message, str) else json.dumps(message)
        payload = text.encode()
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def receive(self):
        message = b""
        while True:
            first, second = self._read_exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read_exact(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read_exact(8))[0]
            payload = self._read_exact(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("closed by OBS")
            if opcode == 0x9:  # ping: answer, keep reading
                continue
            message += payload
            if first & 0x80:
                return json.loads(message.decode())


def connect(port, wait):
    deadline = time.monotonic() + wait
    while True:
        try:
            # A generous read time-out: a loaded machine may take long to
            # answer a large request.
            ws = WebSocket(port, timeout=120)
            hello = ws.receive()
            if hello.get("op") != 0:
                raise ConnectionError("no Hello from OBS")
            ws.send({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}})
            if ws.receive().get("op") != 2:
                raise ConnectionError("not identified")
            return ws
        except (OSError, ConnectionError, ValueError):
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--wait", type=float, default=0)
    parser.add_argument("request")
    parser.add_argument("data", nargs="?", default="{}")
    args = parser.parse_args()

    ws = connect(args.port, args.wait)
    if ws is None:
        print(f"obs-websocket not reachable on 127.0.0.1:{args.port}", file=sys.stderr)
        return 2
    # The data goes out as given, not parsed here: a test may send what no
    # parser of ours would take back (nesting deeper than Python's limit).
    ws.send('{"op": 6, "d": {"requestType": %s, "requestId": "1", "requestData": %s}}'
            % (json.dumps(args.request), args.data))
    while True:
        reply = ws.receive()
        if reply.get("op") == 7 and reply["d"].get("requestId") == "1":
            break
    status = reply["d"]["requestStatus"]
    print(json.dumps(reply["d"].get("responseData", {})))
    if not status.get("result"):
        print(f"{args.request} failed: {status.get('code')} {status.get('comment', '')}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
