"""The virtual printer draws each job it receives, and `virtual-printer render` on its own."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from escpos_jobs import ESC, INIT, TOOL, rich_job
from PIL import Image, ImageChops
from thermal import compose, render

PRINTER = os.path.join(TOOL, "virtual-printer")


def wait_for(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear within {timeout}s")
        time.sleep(0.05)


def same_pixels(a, b):
    return a.size == b.size and ImageChops.difference(a.convert("L"), b.convert("L")).getbbox() is None


class Listener(unittest.TestCase):
    def start_printer(self, folder, *options, render=True):
        port_file = os.path.join(folder, "port")
        printer = subprocess.Popen(
            [sys.executable, PRINTER, "--output-dir", folder, "--port-file", port_file,
             *(["--render"] if render else []), *options], stderr=subprocess.PIPE)

        def stop():
            printer.terminate()
            printer.wait(10)
            printer.stderr.close()
        self.addCleanup(stop)
        wait_for(port_file)
        with open(port_file) as f:
            return int(f.read())

    @staticmethod
    def send(port, job):
        with socket.create_connection(("127.0.0.1", port)) as connection:
            connection.sendall(job)

    def test_each_job_arrives_with_its_picture_and_notes(self):
        jobs = [rich_job(), INIT + b"second\n" + ESC + b"\x01"]
        with tempfile.TemporaryDirectory() as folder:
            port = self.start_printer(folder)
            for job in jobs:
                self.send(port, job)
            for number, job in enumerate(jobs, 1):
                stem = os.path.join(folder, f"job-{number}")
                wait_for(stem + ".notes.json")
                wait_for(stem + ".png")
                receipt = render(job)
                with Image.open(stem + ".png") as drawn:
                    self.assertTrue(same_pixels(drawn, compose(receipt)))
                with open(stem + ".notes.json") as f:
                    notes = json.load(f)
                self.assertEqual([(n["offset"], n["text"]) for n in notes["notes"]],
                                 [(n.offset, n.text) for n in receipt.notes])
                self.assertEqual((notes["width"], notes["height"]), receipt.paper.size)
            self.assertEqual(sorted(name for name in os.listdir(folder)
                                    if not name.startswith(".")),
                             ["job-1.bin", "job-1.notes.json", "job-1.png", "job-2.bin",
                              "job-2.notes.json", "job-2.png", "port"])

    def test_jobs_are_numbered_in_the_order_they_arrived(self):
        # Each connection is served on a thread of its own; the numbers must still follow the
        # order the sender sent in, as bills do on paper.
        jobs = [INIT + f"bill {n}\n".encode() for n in range(200)]
        with tempfile.TemporaryDirectory() as folder:
            port = self.start_printer(folder, render=False)
            for job in jobs:
                self.send(port, job)
            for number, job in enumerate(jobs, 1):
                path = os.path.join(folder, f"job-{number}.bin")
                wait_for(path)
                with open(path, "rb") as received:
                    self.assertEqual(received.read(), job, f"job-{number}.bin")

    def test_58mm_paper(self):
        with tempfile.TemporaryDirectory() as folder:
            self.send(self.start_printer(folder, "--paper", "58"), INIT + b"narrow\n")
            wait_for(os.path.join(folder, "job-1.notes.json"))
            with open(os.path.join(folder, "job-1.notes.json")) as f:
                self.assertEqual(json.load(f)["width"], 384)


class Command(unittest.TestCase):
    def test_render_a_job_file(self):
        with tempfile.TemporaryDirectory() as folder:
            job = os.path.join(folder, "bill.bin")
            with open(job, "wb") as out:
                out.write(INIT + b"Total 9.99\n" + ESC + b"p\x00\x32\x64" + b"\x1b\x02")
            for paper, width in (("80", 576 + 64), ("58", 384 + 80)):
                with self.subTest(paper=paper):
                    output = os.path.join(folder, f"bill-{paper}.png")
                    done = subprocess.run([PRINTER, "render", job, "-o", output, "--paper", paper],
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout.splitlines(), [
                        "offset 13: drawer kick: pin 2, on 100 ms, off 200 ms",
                        "offset 18: unknown command ESC 0x02"])
                    with Image.open(output) as picture:
                        # the paper and its margins, the desk around it, the notes beside it
                        self.assertGreater(picture.width, width + 32)
            done = subprocess.run([PRINTER, "render", job], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0)
            self.assertTrue(os.path.exists(os.path.join(folder, "bill.png")))
            done = subprocess.run([PRINTER, "render", os.path.join(folder, "missing.bin")],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("No such file", done.stderr)


if __name__ == "__main__":
    unittest.main()
