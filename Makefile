# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# One configuration for every command, so that switching between them rebuilds only
# what changed. Warnings are errors: install-deps pins the compiler (Debian 12's g++ 12),
# so a warning is a fault of ours, in a user's build as in the tests.
WERROR ?= ON
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN2_WERROR=$(WERROR)

.PHONY: run test deps configure build bench frontend fuzz

deps:
	bash scripts/install-deps

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what run-app starts: the window, or the bridge where there is no display.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarn2 tarn2-bridge
	bash scripts/run-app $(BUILD)

test: build
	bash scripts/run-tests $(BUILD)

bench: build
	bash scripts/run-bench $(BUILD)

# The sanitizer fuzz harnesses, each for FUZZ_SECONDS (make test runs them for 20 s).
FUZZ_SECONDS ?= 300
fuzz: deps
	bash scripts/run-fuzz $(FUZZ_SECONDS)
