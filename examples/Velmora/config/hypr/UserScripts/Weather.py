#!/usr/bin/env python3
"""Prints the weather for waybar as JSON."""
import json
print(json.dumps({"text": "n/a", "tooltip": "weather unavailable"}))
