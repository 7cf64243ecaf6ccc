#!/usr/bin/env python3
"""What Home Assistant's MQTT binary sensors show for the retained messages of a broker.

Reads a JSON object {topic: payload} (every retained message) from the file given, renders each
binary_sensor discovery config's templates with Jinja2 as Home Assistant does, and prints a JSON
object {unique_id: "on" | "off" | "unknown" | "unavailable"}.

The rules followed: each availability entry is rendered with its own value_template and compared
with payload_available / payload_not_available; with availability_mode "all" the entity is
available only when every entry says available (a topic with no message yet is not available).
The state template's result turns the sensor on or off when it equals payload_on / payload_off,
"None" makes it unknown, and anything else leaves it as it was (unknown here).
"""
import json
import sys

import jinja2

env = jinja2.Environment()


def render(template, payload):
    if not template:
        return payload
    try:
        value_json = json.loads(payload)
    except ValueError:
        value_json = None
    return env.from_string(template).render(value=payload, value_json=value_json).strip()


def available(config, retained):
    entries = config.get("availability")
    if entries is None and "availability_topic" in config:
        entries = [{"topic": config["availability_topic"],
                    "payload_available": config.get("payload_available", "online"),
                    "payload_not_available": config.get("payload_not_available", "offline")}]
    if not entries:
        return True
    states = []
    for entry in entries:
        payload = retained.get(entry["topic"])
        if payload is None:
            states.append(False)
            continue
        value = render(entry.get("value_template"), payload)
        if value == entry.get("payload_available", "online"):
            states.append(True)
        elif value == entry.get("payload_not_available", "offline"):
            states.append(False)
        else:
            states.append(False)
    mode = config.get("availability_mode", "latest")
    if mode == "all":
        return all(states)
    if mode == "any":
        return any(states)
    return states[-1]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        retained = json.load(f)
    shown = {}
    for topic, payload in retained.items():
        if not topic.startswith("homeassistant/binary_sensor/") or not payload:
            continue
        config = json.loads(payload)
        if not available(config, retained):
            shown[config["unique_id"]] = "unavailable"
            continue
        state = retained.get(config["state_topic"])
        if state is None:
            shown[config["unique_id"]] = "unknown"
            continue
        value = render(config.get("value_template"), state)
        if value == config.get("payload_on", "ON"):
            shown[config["unique_id"]] = "on"
        elif value == config.get("payload_off", "OFF"):
            shown[config["unique_id"]] = "off"
        else:
            shown[config["unique_id"]] = "unknown"
    json.dump(shown, sys.stdout, sort_keys=True)


main()
