# The front door. Every target installs what is missing first.
#   make run    build and start the app
#   make test   build and run every test (plain build, then ASan+UBSan build)
#   make bench  build and run the benchmarks
#   make shots  render every screenshot scene into build/shots/
#   make format rewrite src/, tests/ and bench/ in the style of .clang-format
#   make install  build and install under PREFIX (default /usr/local); DESTDIR is honoured

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
CLANG_FORMAT ?= clang-format
PREFIX ?= /usr/local

.PHONY: deps configure build run install test test-plain test-asan bench shots format clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vuma-chat

# Only the two installed programs are built for it, not the tests.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vuma-chat vuma-chatctl
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Sanitizer run of the unit tests; end-to-end tests (real window, separate
# processes) run in the plain build only, so this tree builds neither them nor
# the program they drive.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUMA_SANITIZE=ON -DVUMA_BUILD_BENCH=OFF \
		-DVUMA_BUILD_APP=OFF -DVUMA_BUILD_E2E=OFF $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		ctest --output-on-failure -j $(JOBS) -LE e2e

bench: build
	@bash scripts/run-benches $(BUILD)

shots: build
	./$(BUILD)/vuma-chat --screenshots $(BUILD)/shots

# The build does not need clang-format, so deps does not install it: apt-get install clang-format.
format:
	@command -v $(CLANG_FORMAT) > /dev/null || { echo "format: $(CLANG_FORMAT) not found (apt-get install clang-format)" >&2; exit 1; }
	find src tests bench \( -name '*.h' -o -name '*.cpp' \) | xargs $(CLANG_FORMAT) -i --style=file

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
