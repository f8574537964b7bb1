"""The virtual printer's panel: power off refuses connections, paper out shows in the ESC/POS
paper sensor's answer and holds jobs back, a connection that only asks for status is no job."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from escpos_jobs import TOOL

PRINTER = os.path.join(TOOL, "virtual-printer")


def eventually(condition, timeout=30, what="the condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen within {timeout}s")
        time.sleep(0.05)


class Panel(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vp-panel-")
        self.addCleanup(shutil.rmtree, self.folder, True)  # after the printer has stopped
        self.jobs = os.path.join(self.folder, "jobs")
        self.panel = os.path.join(self.folder, "panel")
        port_file = os.path.join(self.folder, "port")
        printer = subprocess.Popen(
            [sys.executable, PRINTER, "--output-dir", self.jobs, "--port-file", port_file,
             "--panel", self.panel], stderr=subprocess.PIPE)

        def stop():
            printer.terminate()
            printer.wait(10)
            printer.stderr.close()
        self.addCleanup(stop)
        eventually(lambda: os.path.exists(port_file), what="the port file")
        with open(port_file) as f:
            self.port = int(f.read())

    def switch(self, *settings):
        subprocess.run([sys.executable, PRINTER, "panel", self.panel, *settings], check=True,
                       stdout=subprocess.DEVNULL)

    def status(self, request):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as link:
            link.sendall(bytes([0x10, 0x04, request]))
            link.shutdown(socket.SHUT_WR)
            return link.recv(1)

    def refused(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
            return False
        except ConnectionRefusedError:
            return True

    def job_files(self):
        return sorted(name for name in os.listdir(self.jobs) if name.endswith(".bin"))

    def test_paper_sensor_answers_and_status_requests_make_no_job(self):
        self.assertEqual(self.status(4), b"\x12")
        self.switch("paper", "out")
        self.assertEqual(self.status(4), b"\x72")  # bits 5 and 6: the roll's end
        self.assertEqual(self.status(2), b"\x72")  # stopped by paper end, error
        self.assertEqual(self.status(1), b"\x12")
        self.assertEqual(self.job_files(), [])

    def test_a_job_waits_for_paper_and_keeps_a_leading_status_request_out(self):
        self.switch("paper", "out")
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as link:
            link.sendall(b"\x10\x04\x04" + b"\x1b@bill\n")
            self.assertEqual(link.recv(1), b"\x72")
        time.sleep(1)
        self.assertEqual(self.job_files(), [], "a job printed without paper")
        self.switch("paper", "in")
        eventually(lambda: self.job_files() == ["job-1.bin"], what="the job once paper is in")
        with open(os.path.join(self.jobs, "job-1.bin"), "rb") as job:
            self.assertEqual(job.read(), b"\x1b@bill\n")

    def test_power_off_refuses_connections_and_on_takes_jobs_again(self):
        self.switch("power", "off")
        eventually(self.refused, what="the listener closing")
        self.switch("power", "on")
        eventually(lambda: not self.refused(), what="the listener opening on the same port")
        with socket.create_connection(("127.0.0.1", self.port)) as link:
            link.sendall(b"after\n")
        eventually(lambda: self.job_files(), what="a job after power on")


if __name__ == "__main__":
    unittest.main()
