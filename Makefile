# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings are errors for the tests (as in CI), not for a user's own build.
WERROR ?= OFF
test: WERROR = ON

.PHONY: run test deps build bench frontend fuzz

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN2_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-app $(BUILD)

test: build
	bash scripts/run-tests $(BUILD)

bench: build
	bash scripts/run-bench $(BUILD)

# The sanitizer fuzz harnesses, each for FUZZ_SECONDS (make test runs them for 20 s).
FUZZ_SECONDS ?= 300
fuzz: deps
	bash scripts/run-fuzz $(FUZZ_SECONDS)
