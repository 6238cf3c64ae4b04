"""Saved projects for the end-to-end scripts, written by hand: the nodes and cables a test
needs, and the session record that makes the program's first frame open the file."""
import json
import os
import struct

def midi_in(node_id, device):
    return {"id": node_id, "node_type": "MIDIIn", "data": {"MIDIIn": {"device_name": device, "channel": 0}}}


def node(node_id, tag, record=None):
    return {"id": node_id, "node_type": tag, "data": {tag: record or {}}}


def cable(source, target, kind, target_port=0, source_port=0):
    """A cable from an output of `source`; `kind` is the signal kind's number."""
    return {"source_node": source, "source_port": source_port, "target_node": target, "target_port": target_port,
            "source_signal_type": kind, "target_signal_type": kind}


def write_session_project(work, name, nodes, connections, positions=None, session=True):
    """Writes <work>/<name>.patch and, unless `session` is false, points the session
    record of <work>/home at it. `positions` maps node ids to (x, y) grid places; the
    others go in a row."""
    places = {n["id"]: (positions or {}).get(n["id"], (5 + 10 * i, 5)) for i, n in enumerate(nodes)}
    layout = [{"node_id": i, "position": {"x": x, "y": y}} for i, (x, y) in places.items()]
    project = {"version": 1,
               "graph_data": {"nodes": nodes, "connections": connections, "node_count": len(nodes),
                              "connection_count": len(connections)},
               "layout_data": layout}
    path = os.path.join(work, name + ".patch")
    with open(path, "w") as f:
        json.dump(project, f)
    if not session:
        return
    program = os.path.join(work, "home", ".local", "share", "braidwell", "program")
    os.makedirs(program, exist_ok=True)
    with open(os.path.join(program, "session.json"), "w") as f:
        json.dump({"file": path, "project_path": path}, f)


def write_float_wav(path, rate, frames):
    """A mono 32-bit float WAV file of `frames`."""
    data = struct.pack("<%df" % len(frames), *frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)
