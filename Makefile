# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all build setup check run clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Runs every test.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Runs the daemon in the foreground on a local root in ./local.
run: build
	scripts/run-local $(BUILD)

clean:
	rm -rf $(BUILD)
