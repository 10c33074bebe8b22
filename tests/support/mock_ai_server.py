#!/usr/bin/env python3
"""A scripted chat-completions endpoint for the AI client's tests, on 127.0.0.1 only.

    mock_ai_server.py SCRIPT LOG [--tls CERT KEY]

SCRIPT is a JSON list of replies, used one per request in order (the last one repeats once the
list is used up), or an object {"replies": [...], "by_image": [{"image_b64": ..., "replies":
[...]}, ...]}: a request whose body holds a "data:" image URL with the same bytes (compared by
their SHA-256 digest) takes the next reply of that image's own list, any other request the next
of "replies" (status 500 when that list is empty). A reply is an object with:
  "status" (default 200), "headers" (list of [name, value]),
  "body" (text) or "body_b64" (bytes in Base64) or "fill" (one character) with "fill_size",
  "delay_ms" (wait before answering), "drop" (true: close the connection without answering),
  "no_length" (true: no Content-Length; the body ends when the connection closes).
Every request is appended to LOG as one JSON line before it is answered: "method", "target",
"headers" (list of [name, value] as received), "body_b64" and "image" (the position in
"by_image" of the image the request carried, or -1). The chosen port is printed on
stdout as the first line once the server listens. It serves until it is terminated.
"""

import base64
import hashlib
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time


def main():
    script_path, log_path = sys.argv[1], sys.argv[2]
    tls = None
    if len(sys.argv) >= 6 and sys.argv[3] == "--tls":
        tls = (sys.argv[4], sys.argv[5])
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    if isinstance(script, list):
        script = {"replies": script, "by_image": []}
    # One scripted list per image digest, the default list last.
    digests = {}
    lists = []
    for position, entry in enumerate(script.get("by_image", [])):
        digest = hashlib.sha256(base64.b64decode(entry["image_b64"])).hexdigest()
        digests[digest] = position
        lists.append(entry["replies"])
    lists.append(script.get("replies", []))
    lock = threading.Lock()
    served = [0] * len(lists)
    no_reply = {"status": 500, "body": "no scripted reply"}

    def image_of(body):
        """The position in by_image of the first data URL's image in a request body, or -1."""
        try:
            request = json.loads(body)
            for message in request.get("messages", []):
                for part in message.get("content", []):
                    url = part.get("image_url", {}).get("url", "")
                    if url.startswith("data:") and ";base64," in url:
                        data = base64.b64decode(url.split(";base64,", 1)[1])
                        return digests.get(hashlib.sha256(data).hexdigest(), -1)
        except (ValueError, AttributeError, TypeError):
            pass
        return -1

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            image = image_of(body) if digests else -1
            replies = lists[image]
            with lock:
                index = min(served[image], len(replies) - 1)
                served[image] += 1
                with open(log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps({
                        "method": self.command,
                        "target": self.path,
                        "headers": [[k, v] for k, v in self.headers.items()],
                        "body_b64": base64.b64encode(body).decode("ascii"),
                        "image": image,
                    }) + "\n")
            reply = replies[index] if replies else no_reply
            if reply.get("delay_ms"):
                time.sleep(reply["delay_ms"] / 1000.0)
            # One request per connection, so every attempt of the client is one request here.
            self.close_connection = True
            if reply.get("drop"):
                return
            if "body_b64" in reply:
                data = base64.b64decode(reply["body_b64"])
            elif "fill" in reply:
                data = reply["fill"].encode("utf-8") * reply["fill_size"]
            else:
                data = reply.get("body", "").encode("utf-8")
            self.send_response(reply.get("status", 200))
            for name, value in reply.get("headers", []):
                self.send_header(name, value)
            self.send_header("Connection", "close")
            if not reply.get("no_length"):
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass

        do_GET = handle_any
        do_POST = handle_any

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
