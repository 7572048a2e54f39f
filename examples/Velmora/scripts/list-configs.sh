#!/usr/bin/env bash
# Lists the configuration directories this checkout ships.
cd "$(dirname "$0")/../config" && ls -1
