#!/usr/bin/python3
"""The demo server's view of the printer's jobs: each job listed with its decoded text and the
address of its picture; the picture is the printer's own job-<n>.png, or drawn on demand.

  server_test.py --cert PEM --key PEM
"""

import argparse
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "virtual-printer"))
sys.path.insert(0, os.path.join(ROOT, "demo"))

import escpos  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402
from thermal import compose, render  # noqa: E402

CERT = KEY = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class DemoServerJobs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.jobs = self.folder.name
        port = free_port()
        self.base = f"https://localhost:{port}"
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "demo", "server.py"), "--port", str(port),
             "--cert", CERT, "--key", KEY, "--jobs-dir", self.jobs,
             "--panel", os.path.join(self.jobs, "panel")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.context = ssl.create_default_context(cafile=CERT)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.get("/login")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def tearDown(self):
        self.server.terminate()
        self.server.wait(10)
        self.folder.cleanup()

    def get(self, path):
        with urllib.request.urlopen(self.base + path, context=self.context, timeout=30) as answer:
            return answer.headers.get("Content-Type"), answer.read()

    def post(self, path, body):
        request = urllib.request.Request(self.base + path, data=body, method="POST")
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            return json.loads(answer.read())

    def test_the_printers_switches_go_to_its_panel_file(self):
        self.assertEqual(json.loads(self.get("/api/printer")[1]), {"power": "on", "paper": "in"})
        self.assertEqual(self.post("/api/printer", b'{"power": "off"}'),
                         {"power": "off", "paper": "in"})
        self.assertEqual(self.post("/api/printer", b'{"paper": "out"}'),
                         {"power": "off", "paper": "out"})
        with open(os.path.join(self.jobs, "panel")) as panel:
            self.assertEqual(panel.read(), "power=off\npaper=out\n")
        for bad in (b'{"power": "maybe"}', b'{"colour": "red"}', b"[]", b"not json"):
            with self.assertRaises(urllib.error.HTTPError) as refused:
                self.post("/api/printer", bad)
            self.assertEqual(refused.exception.code, 400, bad)

    def test_jobs_with_their_pictures(self):
        bill = escpos.sample_bill()
        with open(os.path.join(self.jobs, "job-1.bin"), "wb") as out:
            out.write(bill)
        _, listing = self.get("/api/received")
        [job] = json.loads(listing)
        self.assertEqual((job["name"], job["size"]), ("job-1.bin", len(bill)))
        self.assertIn("[GS ( k QR store https://pharmacy.example/bill/2026-0042]", job["text"])
        self.assertIn("2 x 2.10 \u20ac", job["text"])
        self.assertTrue(job["image"].startswith("/received/job-1.png?v="))

        kind, body = self.get(job["image"])  # drawn here: the printer drew nothing
        self.assertEqual(kind, "image/png")
        expected = compose(render(bill))
        with Image.open(io.BytesIO(body)) as shown:
            self.assertEqual(shown.size, expected.size)
            self.assertIsNone(ImageChops.difference(shown.convert("L"), expected).getbbox())

        printers_own = Image.new("L", (10, 10), 0)  # once the printer's picture is there
        printers_own.save(os.path.join(self.jobs, "job-1.png"))
        [job] = json.loads(self.get("/api/received")[1])
        _, body = self.get(job["image"])
        with Image.open(io.BytesIO(body)) as shown:
            self.assertEqual(shown.size, (10, 10))

    def test_only_job_pictures_are_served(self):
        with open(os.path.join(self.jobs, "job-1.bin"), "wb") as out:
            out.write(b"x\n")
        with open(os.path.join(self.jobs, "..secret.png"), "wb") as out:
            out.write(b"not for the page")
        for path in ("/received/job-2.png", "/received/..%2Fsecret.png", "/received/job-1.bin",
                     "/received/../job-1.png", "/received/job-1x.png"):
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    self.get(path)
                self.assertEqual(refused.exception.code, 404)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options, rest = parser.parse_known_args()
    CERT, KEY = options.cert, options.key
    unittest.main(argv=[sys.argv[0]] + rest)
