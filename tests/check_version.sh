#!/bin/sh
# The version is one: debian/changelog's, the build's, and what
# tervanauth-check --version says.
#
#   tests/check_version.sh CHANGELOG BUILD_VERSION TOOL
set -eu
packaged=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$1")
said=$("$3" --version | head -n 1)
if [ "$packaged" != "$2" ]; then
    echo "FAIL: debian/changelog says $packaged, the build $2"
    exit 1
fi
if [ "$said" != "tervanauth-check $2" ]; then
    echo "FAIL: tervanauth-check --version says '$said'"
    exit 1
fi
echo "version $2 everywhere"
