"""Times `virtual-printer render job.bin -o job.png` on a 1 MB job of bill text, as the printer
runs it for each job (a fresh process: start-up, render, PNG written). Median of the rounds."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PRINTER = os.path.join(HERE, "..", "..", "tools", "virtual-printer", "virtual-printer")


def bill_text(size):
    lines = [b"\x1b@\x1ba\x01\x1d!\x11TAMSEL PHARMACY\x1d!\x00\n\x1ba\x00"]
    total, n = len(lines[0]), 0
    while total < size:
        n += 1
        lines.append(b"Paracetamol 500mg x%-3d ............ %6.2f\n" % (n % 100, n * 0.37))
        total += len(lines[-1])
    return b"".join(lines)[:size]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as folder:
        job = os.path.join(folder, "job.bin")
        with open(job, "wb") as out:
            out.write(bill_text(1_000_000))
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            subprocess.run([sys.executable, PRINTER, "render", job, "-o",
                            os.path.join(folder, "job.png")], check=True, stdout=subprocess.DEVNULL)
            times.append((time.perf_counter() - start) * 1000)
    print(f"bench render_1mb_job: {statistics.median(times):.0f} ms")


if __name__ == "__main__":
    main()
