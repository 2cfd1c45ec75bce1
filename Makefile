# Shorthands for the scripts the README names; each installs what is
# missing first.
BUILD ?= build

.PHONY: all build check run clean

all: build

build:
	scripts/build $(BUILD)

# Runs every test.
check:
	scripts/check $(BUILD)

# Runs the daemon in the foreground on a local root in ./local.
run:
	scripts/run $(BUILD)

clean:
	rm -rf $(BUILD)
