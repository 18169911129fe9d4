#!/usr/bin/env bash
# The layered components' modules include only their own or lower modules (rules in
# check-layers.py). Run by `make test`.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check-layers.py" "$@"
