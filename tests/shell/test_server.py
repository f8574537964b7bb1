"""The loopback https test server: serves scenario pages on the server's port (and on a second
port of the same host) and collects the results that the pages post back. A page that must wait
for the test (while it reads the program's memory, say) asks for /proceed/<name>, which answers
once the test calls `proceed(name)`."""

import http.server
import json
import ssl
import threading


class ScenarioServer:
    def __init__(self, cert, key, ports, pages):
        """`pages` maps a path (without query) to a function (port, query) -> html text, or to
        one -> (body text, {header: value}) for a resource with headers of its own (a script
        with its Content-Type and Cache-Control, a page that sets cookies), or to one ->
        (status, body text or bytes, {header: value}) for an answer with a status of its own."""
        self.pages = pages
        self.results = {}
        self.posts = []  # every result in order of arrival, as (name, value)
        self.requests = []
        self.proceeds = set()  # the names of /proceed/<name> that may answer
        self.changed = threading.Condition()
        self.ports = ports
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.servers = []
        self.listen()

    def listen(self):
        """Starts answering on the ports (again, after `close`), with the results kept."""
        for port in self.ports:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
            server.socket = self.context.wrap_socket(server.socket, server_side=True)
            server.daemon_threads = True
            self.servers.append(server)
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def _handler(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                with outer.changed:
                    outer.requests.append(self.path)
                    outer.changed.notify_all()
                if path.startswith("/proceed/"):
                    self._proceed(path[len("/proceed/"):])
                    return
                page = outer.pages.get(path)
                if page is None:
                    self.send_error(404)
                    return
                if getattr(page, "wants_headers", False):  # a page that reads the request
                    answer = page(self.server.server_address[1], query, self.headers)
                else:
                    answer = page(self.server.server_address[1], query)
                if not isinstance(answer, tuple):
                    answer = (200, answer, {})
                elif len(answer) == 2:
                    answer = (200, *answer)
                status, text, extra = answer
                headers = {"Content-Type": "text/html; charset=utf-8",
                           "Cache-Control": "no-store"}
                headers.update(extra)
                body = text if isinstance(text, bytes) else text.encode()
                self.send_response(status)
                for name, value in headers.items():
                    for one in value if isinstance(value, list) else [value]:
                        self.send_header(name, one)
                if "Content-Length" not in headers:  # a page may claim more than it sends
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _proceed(self, name):
                with outer.changed:
                    go = outer.changed.wait_for(lambda: name in outer.proceeds, 600)
                self.send_response(200 if go else 504)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"go")

            def do_POST(self):
                # /result/<name>: one result of a scenario step, as JSON.
                length = int(self.headers.get("Content-Length", "0"))
                value = json.loads(self.rfile.read(length) or b"null")
                name = self.path.split("/result/", 1)[-1]
                with outer.changed:
                    outer.results[name] = value
                    outer.posts.append((name, value))
                    outer.changed.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.end_headers()

            def log_message(self, *args):
                pass

        return Handler

    def wait_result(self, name, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: name in self.results, timeout):
                raise AssertionError(
                    f"no result '{name}' within {timeout}s; have {sorted(self.results)}, "
                    f"requests {self.requests}")
            return self.results[name]

    def proceed(self, name):
        """Answers the page's /proceed/<name>, now or when it comes."""
        with self.changed:
            self.proceeds.add(name)
            self.changed.notify_all()

    def wait_request(self, path, timeout):
        """Waits until a GET request named `path` (query included) has come."""
        with self.changed:
            if not self.changed.wait_for(lambda: path in self.requests, timeout):
                raise AssertionError(f"no request for {path} within {timeout}s; "
                                     f"requests {self.requests}")

    def count(self, path):
        """How many GET requests reached `path` (without query)."""
        with self.changed:
            return sum(1 for request in self.requests if request.partition("?")[0] == path)

    def forget_results(self):
        with self.changed:
            self.results.clear()

    def wait_posts(self, name, count, timeout):
        """The values of the first `count` results named `name`, once that many have come."""
        with self.changed:
            values = lambda: [value for posted, value in self.posts if posted == name]
            if not self.changed.wait_for(lambda: len(values()) >= count, timeout):
                raise AssertionError(f"only {len(values())} results '{name}' within {timeout}s, "
                                     f"wanted {count}; requests {self.requests}")
            return values()[:count]

    def requested(self, path):
        """How many GET requests named `path` (query included) so far."""
        with self.changed:
            return self.requests.count(path)

    def close(self):
        """Stops answering: connections to the ports are refused until `listen`."""
        for server in self.servers:
            server.shutdown()
            server.server_close()
        self.servers = []
