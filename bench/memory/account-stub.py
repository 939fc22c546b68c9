#!/usr/bin/env python3
"""The account service as far as the memory benchmark's sign-in needs it, on 127.0.0.1: the
configuration asks for the security verification, the verification page posts its token a
moment after it says it is ready, and a code request is answered. Prints "listening PORT" and
appends the path of every request to the file given as its argument."""
import http.server
import json
import sys

PAGE = b"""<!doctype html><html><body><p>verify</p><script>
window.webkit.messageHandlers.loginChallenge.postMessage({status: 'ready'});
setTimeout(function () {
  window.webkit.messageHandlers.loginChallenge.postMessage({token: 'memory-bench-token'});
}, 1500);
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with open(sys.argv[1], "a") as log:
            log.write(self.path + "\n")
        path = self.path.split("?")[0]
        if path == "/v1/membership/config":
            body = {"available": True, "loginChallenge": {"required": True}}
        elif path == "/v1/membership/login/challenge":
            return self.reply(200, "text/html; charset=utf-8", PAGE)
        elif path == "/v1/membership/login/request":
            body = {"challengeID": "challenge-1", "expiresIn": 600}
        else:
            return self.reply(500, "application/json", b"{}")
        self.reply(200, "application/json", json.dumps(body).encode())

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
