#!/usr/bin/env python3
"""Writes the vendor events obs-websocket sends, one JSON line each.

    ws-events.py --port PORT --out FILE [--seconds S] [--wait S]

Identifies with the Vendors event subscription (1 << 9), writes
"ready" to FILE once identified, then every VendorEvent's data, and ends
after --seconds or when OBS closes the connection.
"""
import argparse
import importlib.util
import json
import os
import select
import sys
import time


def load_client():
    sys.dont_write_bytecode = True
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "scripts", "obs-ws.py")
    spec = importlib.util.spec_from_file_location("obs_ws", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--wait", type=float, default=120)
    args = parser.parse_args()
    client = load_client()

    deadline = time.monotonic() + args.wait
    ws = None
    while ws is None:
        try:
            ws = client.WebSocket(args.port, timeout=10)
            if ws.receive().get("op") != 0:
                raise ConnectionError("no Hello")
            ws.send({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 1 << 9}})
            if ws.receive().get("op") != 2:
                raise ConnectionError("not identified")
        except (OSError, ConnectionError, ValueError):
            ws = None
            if time.monotonic() >= deadline:
                return 2
            time.sleep(0.2)

    end = time.monotonic() + args.seconds
    with open(args.out, "a") as out:
        out.write("ready\n")
        out.flush()
        while time.monotonic() < end:
            # Whole messages only: wait for the first byte, then read it all.
            readable, _, _ = select.select([ws.sock], [], [], 1.0)
            if not readable:
                continue
            try:
                message = ws.receive()
            except (OSError, ConnectionError, ValueError):
                return 0
            if message.get("op") == 5 and message["d"].get("eventType") == "VendorEvent":
                out.write(json.dumps(message["d"].get("eventData", {}), sort_keys=True) + "\n")
                out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
