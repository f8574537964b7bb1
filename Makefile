# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: all deps build windows test run bench sanitize fuzz format tidy clean

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)
	@ln -sf build/dev/compile_commands.json compile_commands.json

# The Windows build: mingw-w64 cross build into build/windows (third-party libraries from Debian's
# sources into build/windows-deps, once).
windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

test: build
	@scripts/run-tests

run: deps
	@scripts/run-demo

bench: deps
	@scripts/run-bench

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format -i

tidy: build
	@scripts/run-tidy

clean:
	rm -rf build
