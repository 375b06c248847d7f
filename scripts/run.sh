#!/usr/bin/env bash
# Sets up, builds (Release) and starts Pellorin.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build Release
exec "$root/build/pellorin" "$@"
