#!/usr/bin/env bash
# The layered components' modules and the products' parts include only their own or lower
# ones, and the GUI-free code (merrow's application core, the canvas's records) includes and
# links no GUI library (rules in check-layers.py). Run by `make test`.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check-layers.py" "$@"
