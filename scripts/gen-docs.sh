#!/usr/bin/env bash
# Writes the documentation pages that the program prints itself: the usage
# texts, the JSON Schema of lint.json, the rule table and the rule pages.
# A server test runs this script into a scratch folder and compares the
# result with docs/, so run it again after changing any of those texts:
#   scripts/gen-docs.sh [PROGRAM [DOCS_FOLDER]]
# PROGRAM defaults to build/release/zandrel-server, DOCS_FOLDER to docs/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/release/zandrel-server}
docs=${2:-$here/docs}

mkdir -p "$docs/generated"
"$program" --help >"$docs/generated/help.txt" 2>&1
"$program" lint --help >"$docs/generated/lint-help.txt" 2>&1
"$program" lint --schema >"$docs/generated/lint-schema.json"
"$program" lint --list-rules --format md >"$docs/generated/lint-rules.md"
rm -rf "$docs/lint"
"$program" lint --docs "$docs/lint"
