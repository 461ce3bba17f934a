#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
# Quiet and quick when everything is present; works as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache git
  lld  # links the large sanitized test programs in a fraction of the default linker's time
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libtbb-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  neovim  # the real-client test drives the server from headless Neovim
  libxml2-utils  # xmllint: the tests validate the JUnit report against its schema
  python3-jsonschema  # the tests validate lint.json files against the printed JSON Schema and the SARIF logs
                      # against the SARIF 2.1.0 schema (tests/fixtures/lint/sarif)
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
