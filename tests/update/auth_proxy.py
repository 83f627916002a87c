"""A forward proxy on loopback that asks for Basic credentials (407) before it forwards a GET.

It takes plain-http requests in absolute form (what a client sends to an http proxy), hands
them on to the address they name without the client's headers, and keeps what it saw: each
request's Proxy-Authorization and whether an Authorization header (meant for a server) came.
"""

import base64
import http.client
import http.server
import threading
import urllib.parse


class AuthProxy:
    def __init__(self, user, password, upstream):
        """upstream: "host:port" every request goes to, whatever host it names."""
        self.expected = "Basic " + base64.b64encode(
            (user + ":" + password).encode()).decode()
        self.upstream = upstream
        self.lock = threading.Lock()
        self.requests = []  # (Proxy-Authorization or None, Authorization came)
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                credentials = self.headers.get("Proxy-Authorization")
                with proxy.lock:
                    proxy.requests.append((credentials, "Authorization" in self.headers))
                if credentials != proxy.expected:
                    self.send_response(407)
                    self.send_header("Proxy-Authenticate", 'Basic realm="vesk"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                target = urllib.parse.urlsplit(self.path)
                path = target.path + ("?" + target.query if target.query else "")
                connection = http.client.HTTPConnection(proxy.upstream, timeout=30)
                try:
                    connection.request("GET", path or "/")
                    response = connection.getresponse()
                    body = response.read()
                    self.send_response(response.status)
                    for name in ("Content-Type", "Content-Encoding", "Location"):
                        if response.getheader(name):
                            self.send_header(name, response.getheader(name))
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                finally:
                    connection.close()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self):
        with self.lock:
            return list(self.requests)

    def reset(self):
        with self.lock:
            self.requests = []

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
