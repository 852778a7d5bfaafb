#!/usr/bin/env python3
"""Reads an AVI file with GStreamer's avidemux and prints what it found as JSON.

    gst_read.py FILE SEEK_SECONDS

- "buffers", "bytes": per source pad of the demuxer ("video_0", "audio_0",
  ...), the buffers it pushed when the whole file is played (the packets it
  found) and the bytes they held;
- "duration": the duration the demuxer reports, in seconds;
- "seek": after a flushing key-unit seek to SEEK_SECONDS, the first video
  buffer: its time and whether it is a key frame (no DELTA_UNIT flag).

Nothing is decoded: the demuxer's pads go straight into fakesinks.
"""
import json
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)


def build(path):
    pipeline = Gst.Pipeline.new("read")
    src = Gst.ElementFactory.make("filesrc")
    src.set_property("location", path)
    demux = Gst.ElementFactory.make("avidemux")
    pipeline.add(src)
    pipeline.add(demux)
    src.link(demux)
    return pipeline, demux


def attach_sinks(pipeline, demux, on_buffer, on_flushed=None):
    def pad_added(_demux, pad):
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("sync", False)
        sink.set_property("async", False)
        pipeline.add(sink)
        sink.sync_state_with_parent()
        pad.link(sink.get_static_pad("sink"))
        name = pad.get_name()

        def probe(_pad, info):
            if info.type & Gst.PadProbeType.BUFFER:
                on_buffer(name, info.get_buffer())
            elif on_flushed and info.get_event().type == Gst.EventType.FLUSH_STOP:
                on_flushed(name)
            return Gst.PadProbeReturn.OK

        pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM
                      | Gst.PadProbeType.EVENT_FLUSH, probe)

    demux.connect("pad-added", pad_added)


def wait(pipeline, until):
    bus = pipeline.get_bus()
    while True:
        msg = bus.timed_pop_filtered(30 * Gst.SECOND, until | Gst.MessageType.ERROR)
        if msg is None:
            raise RuntimeError("timed out")
        if msg.type == Gst.MessageType.ERROR:
            err, debug = msg.parse_error()
            raise RuntimeError(f"{err.message} ({debug})")
        return msg


def play_through(path):
    pipeline, demux = build(path)
    counts = {}
    sizes = {}

    def count(name, buf):
        counts[name] = counts.get(name, 0) + 1
        sizes[name] = sizes.get(name, 0) + buf.get_size()

    attach_sinks(pipeline, demux, count)
    pipeline.set_state(Gst.State.PLAYING)
    wait(pipeline, Gst.MessageType.EOS)
    ok, duration = pipeline.query_duration(Gst.Format.TIME)
    pipeline.set_state(Gst.State.NULL)
    return counts, sizes, (duration / Gst.SECOND if ok else None)


def seek_to(path, seconds):
    pipeline, demux = build(path)
    first = {}
    flushed = set()
    started = threading.Event()
    seen = threading.Event()

    # The first video buffer behind the flush that the seek causes. The seek
    # waits for the first video buffer before it: the demuxer is streaming.
    def note(name, buf):
        if not name.startswith("video"):
            return
        started.set()
        if name in flushed and not seen.is_set():
            first["time"] = buf.pts / Gst.SECOND if buf.pts != Gst.CLOCK_TIME_NONE else None
            first["key"] = not buf.has_flags(Gst.BufferFlags.DELTA_UNIT)
            seen.set()

    attach_sinks(pipeline, demux, note, flushed.add)
    pipeline.set_state(Gst.State.PAUSED)
    if not started.wait(30):
        raise RuntimeError("no video")
    if not pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT,
                                int(seconds * Gst.SECOND)):
        raise RuntimeError("seek refused")
    pipeline.set_state(Gst.State.PLAYING)
    if not seen.wait(30):
        raise RuntimeError("no video after the seek")
    pipeline.set_state(Gst.State.NULL)
    return {"time": first.get("time"), "key": first.get("key")}


def main():
    path, seek_seconds = sys.argv[1], float(sys.argv[2])
    out = {}
    try:
        out["buffers"], out["bytes"], out["duration"] = play_through(path)
        out["seek"] = seek_to(path, seek_seconds)
    except RuntimeError as e:
        out["error"] = str(e)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
