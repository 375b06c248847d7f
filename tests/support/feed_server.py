#!/usr/bin/env python3
"""A release feed for tests, on 127.0.0.1 only, serving the files of one folder.

  /silent...        accepts and never answers
  /nolength/NAME    NAME as HTTP/1.0 without Content-Length (the end is the close)
  /NAME             NAME with Content-Length; 404 when missing

Prints its port on the first line, serves until killed, and stops by itself after
a few minutes in case nobody does.
"""
import http.server
import os
import sys
import threading
import time

root = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/silent"):
            time.sleep(120)
            return
        length = True
        if path.startswith("/nolength/"):
            length = False
            path = path[len("/nolength"):]
        name = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Timer(300, lambda: os._exit(0)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
