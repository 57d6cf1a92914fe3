"""A small HTTPS server for the update transport's tests.

    https_server.py CERT KEY FOLDER      prints its port on the first line, then serves:
  /<name>        the file FOLDER/<name>
  /redirect      301 to /version.json
  /missing       404 with a 1 MiB body
  /big/<n>       n bytes
  /stall         200 with 100 announced bytes, 10 sent, then nothing for a minute
Every requested path is appended to FOLDER/requests.log.
"""
import http.server
import os
import ssl
import sys
import time

cert, key, folder = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path == "/redirect":
            self.answer(301, b"", [("Location", "/version.json")])
        elif self.path == "/missing":
            self.answer(404, b"x" * (1 << 20))
        elif self.path.startswith("/big/"):
            self.answer(200, b"a" * int(self.path[5:]))
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
        else:
            path = os.path.join(folder, self.path.lstrip("/"))
            if os.path.isfile(path):
                self.answer(200, open(path, "rb").read())
            else:
                self.answer(404, b"absent")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
