#!/usr/bin/env python3
"""Test signals for the Ardour sessions and checks of their exports.

  exportcheck.py fill SESSION_DIR SESSION_NAME
      Replaces the audio files of the session's one recorded region with the test programme, channel
      for channel, keeping each file's length and format (32-bit float WAV).
  exportcheck.py check SESSION_DIR SESSION_NAME EXPORT_WAV RESULTS_XML --measured-as LAYOUT
      Checks that the export of the master bus is the programme passed through unchanged and aligned,
      and that the five values the plug-in left in RESULTS_XML match libebur128's measurement of the
      programme as the plug-in received it. LAYOUT names what the plug-in's inputs carried: "mono",
      "dual-mono" (a mono track fanned out to two inputs), "stereo" or "5.1".

Only the Python standard library and libebur128 (through ctypes) are used.
"""

import argparse
import ctypes
import ctypes.util
import math
import random
import struct
import sys
import xml.etree.ElementTree as ElementTree
from array import array
from pathlib import Path

RATE_HZ = 48000

# Tolerances between our meter and libebur128 on the same samples. Both implement BS.1770-4 and
# EBU Tech 3342; the loudness values differ only by rounding and block alignment, the true peak by
# the two interpolators (ours per BS.1770 Annex 2, libebur128's its own 4x polyphase filter).
LOUDNESS_TOLERANCE_LU = 0.1
RANGE_TOLERANCE_LU = 0.2
TRUE_PEAK_TOLERANCE_DB = 0.3


# ------------------------------------------------------------------------------------------ WAV files
def read_wav(path):
    """Returns (rate, channels) for a PCM or float WAV, channels as lists of floats."""
    data = Path(path).read_bytes()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk_id, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif chunk_id == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        values = array("f")
        values.frombytes(samples[:len(samples) - len(samples) % 4])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in array("h", samples[:len(samples) - len(samples) % 2])]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(samples) - 2, 3)]
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag} with {bits} bits")
    if sys.byteorder != "little" and isinstance(values, array):
        values.byteswap()
    return rate, [list(values[c::channels]) for c in range(channels)]


def write_float_wav(path, rate, channel_samples):
    channels = len(channel_samples)
    frames = len(channel_samples[0])
    interleaved = array("f", [0.0]) * (frames * channels)
    for c, samples in enumerate(channel_samples):
        interleaved[c::channels] = array("f", samples)
    if sys.byteorder != "little":
        interleaved.byteswap()
    payload = interleaved.tobytes()
    header = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * channels * 4, channels * 4, 32)
    Path(path).write_bytes(header + b"data" + struct.pack("<I", len(payload)) + payload)


# ------------------------------------------------------------------------------------------- programme
# Ardour fades the transport in when an export starts (the first few thousand samples of the master
# bus are ramped); the programme starts and ends with silence, which no fade changes.
QUIET_SAMPLES = RATE_HZ // 4


def programme_channel(channel, frames):
    """A tone whose level changes every 1.5 s, over a little noise; each channel its own frequency,
    phase and levels, so that a swapped, dropped or mixed channel shows in the export."""
    # Every section well above the relative gate, so that where the meter's 400 ms blocks fall
    # (where the host started the transport) moves the gated loudness by far less than the tolerance.
    levels_db = [-24.0, -14.0, -20.0, -10.0, -22.0, -16.0]
    frequency_hz = 220.0 * (1.0 + 0.37 * channel)
    section = int(1.5 * RATE_HZ)
    rng = random.Random(1000 + channel)
    out = []
    for n in range(frames):
        if n < QUIET_SAMPLES or n >= frames - QUIET_SAMPLES:
            out.append(0.0)
            continue
        level_db = levels_db[(n // section + channel) % len(levels_db)]
        gain = 10.0 ** (level_db / 20.0)
        tone = math.sin(2.0 * math.pi * frequency_hz * n / RATE_HZ + 0.5 * channel)
        out.append(gain * tone + 0.003 * (2.0 * rng.random() - 1.0))
    # Through float32 once, so the expected export is exactly what the session's files hold.
    return list(array("f", out))


# ------------------------------------------------------------------------------------------ the session
def region_source_files(session_dir, session_name):
    """The files of the recorded region's sources in channel order."""
    session_dir = Path(session_dir)
    root = ElementTree.parse(session_dir / f"{session_name}.ardour").getroot()
    names = {s.get("id"): s.get("name") for s in root.iter("Source")}
    for region in root.iter("Region"):
        if region.get("whole-file") == "1":
            continue
        sources = []
        while region.get(f"source-{len(sources)}") is not None:
            sources.append(names[region.get(f"source-{len(sources)}")])
        # interchange/<name of the folder the session was created in>/audiofiles
        folders = sorted(session_dir.glob("interchange/*/audiofiles"))
        if len(folders) != 1:
            raise ValueError(f"{session_dir}: expected one interchange/*/audiofiles folder")
        return [folders[0] / name for name in sources]
    raise ValueError(f"{session_dir}: no region in a playlist")


def session_programme(session_dir, session_name):
    files = region_source_files(session_dir, session_name)
    frames = len(read_wav(files[0])[1][0])
    return files, [programme_channel(c, frames) for c in range(len(files))]


# ---------------------------------------------------------------------------------------- alignment
# Where the export of a session starts jitters by a few samples from run to run, with or without a
# plug-in (ardour7-export on the Dummy backend: 0 or -16 samples seen). A plug-in latency that Ardour
# failed to compensate would show as +96 samples.
EXPORT_START_JITTER_SAMPLES = 16
OFFSET_SEARCH_SAMPLES = 512


def export_offset(exported, programme):
    """The offset d at which exported[n + d] == programme[n] over the programme's first loud second,
    or None."""
    start = next((n for n, v in enumerate(programme) if v != 0.0), None)
    if start is None:
        return 0
    window = range(start + OFFSET_SEARCH_SAMPLES, start + OFFSET_SEARCH_SAMPLES + RATE_HZ)
    for d in sorted(range(-OFFSET_SEARCH_SAMPLES, OFFSET_SEARCH_SAMPLES + 1), key=abs):
        if all(0 <= n + d < len(exported) and exported[n + d] == programme[n] for n in window):
            return d
    return None


# ---------------------------------------------------------------------------------------- libebur128
class Reference:
    # ebur128.h: EBUR128_MODE_M, _S, _I, _LRA, _TRUE_PEAK (each includes the modes it needs).
    MODE_M, MODE_S, MODE_I, MODE_LRA, MODE_TRUE_PEAK = 1, 3, 5, 11, 49
    UNUSED, LEFT, RIGHT, CENTER, LEFT_SURROUND, RIGHT_SURROUND = 0, 1, 2, 3, 4, 5

    def __init__(self):
        name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
        self.lib = ctypes.CDLL(name)
        self.lib.ebur128_init.restype = ctypes.c_void_p
        self.lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.ebur128_set_channel.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int]
        self.lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float),
                                                      ctypes.c_size_t]
        for f in ("ebur128_loudness_global", "ebur128_loudness_momentary", "ebur128_loudness_shortterm",
                  "ebur128_loudness_range"):
            getattr(self.lib, f).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def measure(self, channels, roles):
        """The five values for channels (lists of floats) with libebur128 channel roles."""
        mode = self.MODE_M | self.MODE_S | self.MODE_I | self.MODE_LRA | self.MODE_TRUE_PEAK
        state = ctypes.c_void_p(self.lib.ebur128_init(len(channels), RATE_HZ, mode))
        for index, role in enumerate(roles):
            self.lib.ebur128_set_channel(state, index, role)
        frames = len(channels[0])
        interleaved = array("f", [0.0]) * (frames * len(channels))
        for c, samples in enumerate(channels):
            interleaved[c::len(channels)] = array("f", samples)
        hop = RATE_HZ // 10
        value = ctypes.c_double()
        max_momentary = max_short_term = -math.inf
        short_term_blocks = []
        buffer_type = ctypes.c_float * (hop * len(channels))
        for start in range(0, frames - hop + 1, hop):
            chunk = buffer_type.from_buffer(interleaved, start * len(channels) * 4)
            self.lib.ebur128_add_frames_float(state, chunk, hop)
            self.lib.ebur128_loudness_momentary(state, ctypes.byref(value))
            max_momentary = max(max_momentary, value.value)
            self.lib.ebur128_loudness_shortterm(state, ctypes.byref(value))
            max_short_term = max(max_short_term, value.value)
            if start + hop >= 3 * RATE_HZ:
                short_term_blocks.append(value.value)
        result = {"MomentaryLoudness": max_momentary, "ShortTermLoudness": max_short_term}
        self.lib.ebur128_loudness_global(state, ctypes.byref(value))
        result["ProgramLoudness"] = value.value
        result["LoudnessRange"] = loudness_range(short_term_blocks)
        peak = 0.0
        for index in range(len(channels)):
            self.lib.ebur128_true_peak(state, index, ctypes.byref(value))
            peak = max(peak, value.value)
        result["MaxTruePeak"] = 20.0 * math.log10(peak) if peak > 0.0 else -math.inf
        self.lib.ebur128_destroy(ctypes.byref(state))
        return result


def loudness_range(short_term_lufs):
    """EBU Tech 3342 from short-term loudness sampled every 100 ms (complete 3 s windows only).
    libebur128's own loudness range samples the short-term loudness once a second, which Tech 3342
    also allows; our meter samples it at 10 Hz, so libebur128's values at that rate are compared."""
    gated = [v for v in short_term_lufs if v > -70.0]
    if not gated:
        return 0.0
    mean_power = sum(10.0 ** (v / 10.0) for v in gated) / len(gated)
    relative_gate = 10.0 * math.log10(mean_power) - 20.0
    kept = sorted(v for v in gated if v >= relative_gate)
    low = kept[int((len(kept) - 1) * 0.10 + 0.5)]
    high = kept[int((len(kept) - 1) * 0.95 + 0.5)]
    return high - low


def received_channels(programme, measured_as):
    """The channels the plug-in received and their roles in the loudness sum."""
    r = Reference
    if measured_as == "mono":
        return programme[:1], [r.LEFT]
    if measured_as == "dual-mono":
        return [programme[0], programme[0]], [r.LEFT, r.RIGHT]
    if measured_as == "stereo":
        return programme[:2], [r.LEFT, r.RIGHT]
    if measured_as == "5.1":  # L R C LFE Ls Rs; the LFE does not count
        return programme[:6], [r.LEFT, r.RIGHT, r.CENTER, r.UNUSED, r.LEFT_SURROUND, r.RIGHT_SURROUND]
    raise ValueError(f"unknown layout {measured_as}")


# ------------------------------------------------------------------------------------------- commands
def fill(args):
    files, programme = session_programme(args.session_dir, args.session_name)
    for path, samples in zip(files, programme):
        rate, old = read_wav(path)
        if rate != RATE_HZ or len(old) != 1:
            raise ValueError(f"{path}: expected a mono {RATE_HZ} Hz recording")
        write_float_wav(path, RATE_HZ, [samples])
    print(f"exportcheck: {len(files)} channel(s) of {len(programme[0])} samples written")
    return 0


def check(args):
    problems = []
    _, programme = session_programme(args.session_dir, args.session_name)
    rate, exported = read_wav(args.export_wav)
    if rate != RATE_HZ:
        problems.append(f"export rate {rate} Hz")

    # Pass-through: every channel of the track comes out unchanged and aligned; the master's other
    # channels are silent. A mono track fanned out to two plug-in inputs comes out on two channels.
    frames = len(programme[0])
    expected = list(programme[:1]) if args.measured_as == "dual-mono" else list(programme)
    if len(exported) < len(expected) or any(len(channel) != frames for channel in exported):
        problems.append(f"export has {len(exported)} channels of {len(exported[0]) if exported else 0} samples, "
                        f"the track {len(expected)} of {frames}")
    else:
        offset = export_offset(exported[0], expected[0])
        if offset is None:
            problems.append("the export's first channel is not the programme at any offset within "
                            f"{OFFSET_SEARCH_SAMPLES} samples")
        else:
            print(f"exportcheck:   export offset {offset} samples")
            if abs(offset) > EXPORT_START_JITTER_SAMPLES:
                problems.append(f"the export is {offset} samples off the programme")
            for c, channel in enumerate(exported):
                want = expected[c] if c < len(expected) else None
                # The plug-in's second output of a fanned-out mono track may or may not reach the
                # master bus (Ardour connects the output that the track grew only sometimes).
                if want is None and args.measured_as == "dual-mono" and channel[QUIET_SAMPLES + offset + 1] != 0.0:
                    want = programme[0]
                mismatches = [n for n in range(max(0, -offset), min(frames, frames - offset))
                              if channel[n + offset] != (want[n] if want is not None else 0.0)]
                if mismatches:
                    first = mismatches[0]
                    problems.append(f"export channel {c + 1}: {len(mismatches)} samples differ from the "
                                    f"{'programme' if want is not None else 'silence'}, first at {first} "
                                    f"({channel[first + offset]!r} instead of {want[first] if want else 0.0!r})")

    # The measurement the plug-in left behind against libebur128's of what it received.
    results_path = Path(args.results_xml)
    if not results_path.is_file():
        problems.append(f"no results exchange file at {results_path}")
    else:
        measured = ElementTree.parse(results_path).getroot().attrib
        channels, roles = received_channels(programme, args.measured_as)
        reference = Reference().measure(channels, roles)
        tolerances = {"ProgramLoudness": LOUDNESS_TOLERANCE_LU, "MomentaryLoudness": LOUDNESS_TOLERANCE_LU,
                      "ShortTermLoudness": LOUDNESS_TOLERANCE_LU, "LoudnessRange": RANGE_TOLERANCE_LU,
                      "MaxTruePeak": TRUE_PEAK_TOLERANCE_DB}
        for name, tolerance in tolerances.items():
            value = float(measured.get(name, "nan"))
            verdict = "ok" if abs(value - reference[name]) <= tolerance else "WRONG"
            print(f"exportcheck:   {name:18} plug-in {value:8.2f}   libebur128 {reference[name]:8.2f}   {verdict}")
            if verdict != "ok":
                problems.append(f"{name} {value:.2f} against {reference[name]:.2f} (tolerance {tolerance})")

    for p in problems:
        print(f"exportcheck: FAILED: {p}")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("fill")
    p.add_argument("session_dir")
    p.add_argument("session_name")
    p.set_defaults(run=fill)
    p = commands.add_parser("check")
    p.add_argument("session_dir")
    p.add_argument("session_name")
    p.add_argument("export_wav")
    p.add_argument("results_xml")
    p.add_argument("--measured-as", required=True, choices=["mono", "dual-mono", "stereo", "5.1"])
    p.set_defaults(run=check)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
