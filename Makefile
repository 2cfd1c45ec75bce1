# Shorthands for the scripts the README names; each installs what is
# missing first.
BUILD ?= build

.PHONY: all build check run package clean

all: build

build:
	scripts/build $(BUILD)

# Runs every test.
check:
	scripts/check $(BUILD)

# Runs the daemon in the foreground on a local root in ./local.
run:
	scripts/run $(BUILD)

# Builds the Debian package build/tavserver_<version>_<arch>.deb.
package:
	scripts/package $(BUILD)

clean:
	rm -rf $(BUILD)
