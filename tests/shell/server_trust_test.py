#!/usr/bin/env python3
"""Which certificate a build trusts for its server, checked by configuring throwaway builds of
this source tree and reading what configure prints and what it compiles in:

  server_trust_test.py --cmake CMAKE --source DIR --work DIR

The generated localhost test certificate belongs to loopback builds only; a real server's build
trusts exactly TAMSEL_SERVER_CERT when given, else the system's trust store, even in a build
folder that was configured for the loopback demo before.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

TRUST_LINE = re.compile(r"^-- Tamsel trusts for (.+?): (.+)$", re.MULTILINE)
PEM = re.compile(r'kServerCertificatePem = R"pem\((.*)\)pem";', re.DOTALL)
SYSTEM_STORE = "the system's trust store (no certificate compiled in)"


def configure(cmake, source, build, *options, preset=None):
    command = [cmake, "-S", source, "-B", build, "-G", "Ninja",
               "-DTAMSEL_BUILD_TESTS=OFF", "-DTAMSEL_BUILD_BENCH=OFF", *options]
    if preset:
        command[1:1] = ["--preset", preset]
    done = subprocess.run(command, cwd=source, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"configure failed: {' '.join(command)}\n{done.stdout}{done.stderr}")
    lines = TRUST_LINE.findall(done.stdout)
    if len(lines) != 1:
        raise AssertionError(f"expected one 'Tamsel trusts for' line, got {lines}\n{done.stdout}")
    return lines[0]


def compiled_in(build):
    with open(os.path.join(build, "generated/tamsel/server_certificate.hpp")) as header:
        return PEM.search(header.read()).group(1)


def expect_equal(actual, wanted, what):
    if actual != wanted:
        raise AssertionError(f"{what}: expected {wanted!r}, got {actual!r}")


def own_certificate(work):
    """A certificate for the real server, as its operator would hand it to the build."""
    cert, key = os.path.join(work, "pharmacy.pem"), os.path.join(work, "pharmacy-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=pharmacy.example", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    with open(cert) as pem:
        return cert, pem.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    build = os.path.join(args.work, "build")
    dev_cert = os.path.join(build, "dev-cert", "localhost.pem")

    # The demo: a release build with the test certificate, for the loopback address.
    trust = configure(args.cmake, args.source, build, "-DTAMSEL_DEV_CERT=ON",
                      "-DTAMSEL_SERVER_URL=https://localhost:8443/")
    expect_equal(trust, ("localhost", f"{dev_cert} (generated loopback test certificate)"),
                 "loopback demo build")
    with open(dev_cert) as pem:
        expect_equal(compiled_in(build), pem.read(), "certificate compiled into the demo build")

    # The same folder configured again for a real server: the test certificate goes.
    trust = configure(args.cmake, args.source, build, "-DTAMSEL_SERVER_URL=https://pharmacy.example/")
    expect_equal(trust, ("pharmacy.example", SYSTEM_STORE), "real server after the demo")
    expect_equal(compiled_in(build), "", "certificate compiled in for a real server")
    with open(os.path.join(build, "generated/tamsel/build_config.hpp")) as config:
        expect("localhost.pem" not in config.read(), "build_config.hpp still names the test certificate")

    # With the server's own certificate: exactly that one.
    cert, pem = own_certificate(args.work)
    trust = configure(args.cmake, args.source, build, f"-DTAMSEL_SERVER_CERT={cert}")
    expect_equal(trust, ("pharmacy.example", f"{cert} (TAMSEL_SERVER_CERT)"), "given certificate")
    expect_equal(compiled_in(build), pem, "certificate compiled in when one is given")

    # The production preset never generates or trusts the test certificate, even for loopback.
    production = os.path.join(args.work, "production")
    trust = configure(args.cmake, args.source, production,
                      "-DTAMSEL_SERVER_URL=https://localhost:8443/", preset="production")
    expect_equal(trust, ("localhost", SYSTEM_STORE), "production preset on loopback")
    expect_equal(compiled_in(production), "", "certificate compiled into a production build")
    expect(not os.path.exists(os.path.join(production, "dev-cert")),
           "the production build generated a test certificate")

    shutil.rmtree(args.work, ignore_errors=True)
    print("server trust: passed")


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
