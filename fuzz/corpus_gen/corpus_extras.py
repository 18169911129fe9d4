#!/usr/bin/env python3
"""The parts of the fuzz corpus made after the tools ran (scripts/make-fuzz-corpus.sh).

audio-variants DIR   near-valid audio seeds made from the tool-made ones in DIR: headers
                     that disagree with their data in the ways the decoder checks
dictionaries OUT     the libFuzzer dictionaries OUT/<target>.dict: container tags and
                     signatures, and every JSON key and short enum word found in the
                     generated JSON seeds
"""
import json
import struct
import sys
from pathlib import Path

# ---- audio ----


def riff_chunks(data):
    """(tag, offset of the chunk header, size) of each chunk after a RIFF/RF64 header."""
    out, pos = [], 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from('<I', data, pos + 4)[0]
        out.append((tag, pos, size))
        pos += 8 + size + (size & 1)
    return out


def chunk(tag, payload):
    pad = b'\0' if len(payload) & 1 else b''
    return tag + struct.pack('<I', len(payload)) + payload + pad


def riff(body, tag=b'RIFF'):
    return tag + struct.pack('<I', 4 + len(body)) + b'WAVE' + body


def wav_parts(data):
    parts = {tag: data[pos + 8:pos + 8 + size] for tag, pos, size in riff_chunks(data)}
    return parts[b'fmt '], parts[b'data']


PCM_GUID_TAIL = bytes.fromhex('000000001000800000aa00389b71')


def extensible_fmt(fmt, sub_format, valid_bits, mask):
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from('<HHIIHH', fmt)
    return (struct.pack('<HHIIHH', 0xFFFE, channels, rate, byte_rate, align, bits) +
            struct.pack('<HHI', 22, valid_bits, mask) + struct.pack('<H', sub_format) +
            PCM_GUID_TAIL)


def audio_variants(folder):
    d = Path(folder)
    mono = (d / 'pcm16-mono.wav').read_bytes()
    fmt, samples = wav_parts(mono)
    stereo24 = (d / 'pcm24-extensible.wav').read_bytes()
    fmt24, samples24 = wav_parts(stereo24)
    floats = (d / 'float32.wav').read_bytes()
    fmtf, samplesf = wav_parts(floats)

    out = {}
    out['wav-truncated-data.wav'] = mono[:-101]
    out['wav-data-size-zero.wav'] = riff(chunk(b'fmt ', fmt) + b'data' + struct.pack('<I', 0) + samples)
    out['wav-data-size-unknown.wav'] = riff(chunk(b'fmt ', fmt) + b'data' + struct.pack('<I', 0xFFFFFFFF) + samples)
    out['wav-list-before-fmt.wav'] = riff(chunk(b'LIST', b'INFOINAM\x05\0\0\0sine\0') + chunk(b'fmt ', fmt) +
                                          chunk(b'data', samples))
    odd_align = bytearray(fmt)
    struct.pack_into('<H', odd_align, 12, 3)
    out['wav-block-align-3.wav'] = riff(chunk(b'fmt ', bytes(odd_align)) + chunk(b'data', samples))
    out['wav-extensible-pcm16.wav'] = riff(chunk(b'fmt ', extensible_fmt(fmt, 1, 16, 4)) + chunk(b'data', samples))
    out['wav-extensible-float.wav'] = riff(chunk(b'fmt ', extensible_fmt(fmtf[:16], 3, 32, 4)) +
                                           chunk(b'data', samplesf))
    plain24 = bytearray(fmt24[:16])
    struct.pack_into('<H', plain24, 0, 1)
    out['wav-pcm24-plain.wav'] = riff(chunk(b'fmt ', bytes(plain24)) + chunk(b'data', samples24))
    # RF64: the data size lives in ds64; without ds64 nothing declares it.
    ds64 = struct.pack('<QQQI', 4 + 36 + 8 + 24 + 8 + len(samples), len(samples), len(samples) // 2, 0)
    out['rf64-ds64.wav'] = riff(chunk(b'ds64', ds64) + chunk(b'fmt ', fmt) + b'data' +
                                struct.pack('<I', 0xFFFFFFFF) + samples, b'RF64')
    long_ds64 = struct.pack('<QQQI', 0, len(samples) * 4, 0, 0)
    out['rf64-ds64-claims-more.wav'] = riff(chunk(b'ds64', long_ds64) + chunk(b'fmt ', fmt) + b'data' +
                                            struct.pack('<I', 0xFFFFFFFF) + samples, b'RF64')
    out['rf64-without-ds64.wav'] = riff(chunk(b'fmt ', fmt) + b'data' + struct.pack('<I', 0xFFFFFFFF) + samples,
                                        b'RF64')

    aiff = (d / 'pcm16.aiff').read_bytes()
    comm = aiff.find(b'COMM')
    more = bytearray(aiff)
    frames = struct.unpack_from('>I', aiff, comm + 10)[0]
    struct.pack_into('>I', more, comm + 10, frames + 10)
    out['aiff-comm-claims-more.aiff'] = bytes(more)
    ssnd = aiff.find(b'SSND')
    comm_size = struct.unpack_from('>I', aiff, comm + 4)[0]
    comm_chunk = aiff[comm:comm + 8 + comm_size]
    rest = aiff[12:comm] + aiff[comm + 8 + comm_size:]
    swapped = aiff[:12] + rest + comm_chunk
    out['aiff-ssnd-before-comm.aiff'] = swapped
    out['aiff-truncated.aiff'] = aiff[:ssnd + 30]

    flac = (d / 'flac16.flac').read_bytes()
    # STREAMINFO: 4-byte marker, 4-byte block header, then 34 bytes; the MD5 is its last 16.
    md5 = 8 + 34 - 16
    zero = bytearray(flac)
    zero[md5:md5 + 16] = bytes(16)
    out['flac-md5-unknown.flac'] = bytes(zero)
    wrong = bytearray(flac)
    wrong[md5] ^= 0x01
    out['flac-md5-wrong.flac'] = bytes(wrong)
    unknown_total = bytearray(flac)
    unknown_total[8 + 13] &= 0xF0  # the top 4 bits of the 36-bit sample count
    unknown_total[8 + 14:8 + 18] = bytes(4)
    out['flac-total-unknown.flac'] = bytes(unknown_total)
    out['flac-truncated.flac'] = flac[:len(flac) * 2 // 3]

    mp3 = (d / 'mp3-mono.mp3').read_bytes()
    out['mp3-truncated.mp3'] = mp3[:len(mp3) // 2 + 7]
    for name, data in out.items():
        (d / name).write_bytes(data)


# ---- dictionaries ----

def escape(token):
    if isinstance(token, str):
        token = token.encode()
    text = ''
    for b in token:
        c = chr(b)
        text += c if 0x20 <= b < 0x7F and c not in '"\\' else f'\\x{b:02X}'
    return f'"{text}"'


def json_words(folder):
    """Every key, and every short lower-case word used as a string value, in the JSON seeds."""
    keys, words = set(), set()

    def walk(v):
        if isinstance(v, dict):
            for k, x in v.items():
                keys.add(k)
                walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)
        elif isinstance(v, str) and 0 < len(v) <= 24 and all(c.islower() or c.isdigit() or c == '-' for c in v):
            words.add(v)

    for f in sorted(Path(folder).glob('*.json')):
        try:
            walk(json.loads(f.read_text(encoding='utf-8')))
        except ValueError:
            pass  # the near misses among the seeds
    return [escape(t) for t in sorted(f'"{k}":' for k in keys) + sorted(f'"{w}"' for w in words)]


JSON_SYNTAX = ['{', '}', '[', ']', ',', ':', '""', 'true', 'false', 'null', '-0', '1e308', '-1E-7',
               '18446744073709551615', '-9223372036854775808', '\\u0000', '\\ud83c\\udfb5', '\\"',
               '\\\\', '\u00e9', '\ufffd']
ZIP_TOKENS = [b'PK\x03\x04', b'PK\x01\x02', b'PK\x05\x06', b'PK\x06\x06', b'PK\x06\x07', b'PK\x07\x08',
              b'\x01\x00\x10\x00', b'\x01\x00\x18\x00', b'\xff\xff\xff\xff', b'\xff\xff', b'\x08\x00',
              b'\x00\x08', b'\x14\x00', b'\x2d\x00', b'\x1e\x03', b'\x00\x00\xa4\x81', b'\x00\x00\xed\x41',
              b'\x00\x00\xff\xa1', b'manifest.json', b'project.json', b'analysis/', b'.json', b'../', b'/']
SMF_TOKENS = [b'MThd', b'MTrk', b'\x00\x00\x00\x06', b'\x00\x01', b'\x01\xe0', b'\xe7\x28', b'\xff\x2f\x00',
              b'\xff\x51\x03', b'\xff\x58\x04', b'\xff\x03', b'\xff\x01\x00', b'\xf0', b'\xf7', b'\x90',
              b'\x80', b'\xc0', b'\x99', b'\xff\xff\xff\x7f', b'\x8f\xff\xff\x7f', b'\x81\x80\x80\x00']
# The plug-in's state chunk: its tag, format versions, and float bit patterns (1.0, NaN, inf).
STATE_CHUNK_TOKENS = [b'TY01', b'\x01\x00', b'\x02\x00', b'\x03\x00', b'\x08\x00', b'\x09\x00',
                      b'\x00\x00\x80\x3f', b'\x00\x00\xc0\x7f', b'\x00\x00\x80\x7f', b'\x15', b'\x16']
AUDIO_TOKENS = [b'RIFF', b'RF64', b'RIFX', b'WAVE', b'fmt ', b'data', b'ds64', b'fact', b'LIST', b'FORM',
                b'AIFF', b'AIFC', b'COMM', b'SSND', b'FVER', b'sowt', b'NONE', b'fl32', b'ulaw', b'alaw',
                b'ima4', b'fLaC', b'OggS', b'\x01vorbis', b'\x03vorbis', b'ID3\x03\x00', b'Xing', b'Info',
                b'\xff\xfb', b'\xff\xf3', b'\xff\xf1', b'caff', b'desc', b'ftyp', b'moov', b'mdat', b'M4A ',
                b'\x1a\x45\xdf\xa3', b'\x01\x00', b'\x03\x00', b'\x11\x00', b'\xfe\xff', b'\xff\xff\xff\xff',
                PCM_GUID_TAIL]


def write_dict(path, lines):
    path.write_text('# Made by scripts/make-fuzz-corpus.sh; libFuzzer -dict= format.\n' +
                    ''.join(line + '\n' for line in lines))


def dictionaries(out):
    root = Path(out)
    document_words = json_words(root / 'merrow-engine-json-read-fuzz')
    manifest_words = json_words(root / 'project-core-json-fuzz')
    syntax = [escape(t) for t in JSON_SYNTAX]
    zip_lines = [escape(t) for t in ZIP_TOKENS]
    write_dict(root / 'merrow-engine-json-read-fuzz.dict', document_words + syntax)
    write_dict(root / 'project-core-json-fuzz.dict', manifest_words + syntax)
    write_dict(root / 'project-core-zip-fuzz.dict', zip_lines + manifest_words)
    write_dict(root / 'merrow-engine-bundle-open-fuzz.dict',
               zip_lines + sorted(set(manifest_words) | set(document_words)))
    write_dict(root / 'midi-core-smf-fuzz.dict', [escape(t) for t in SMF_TOKENS])
    write_dict(root / 'update-core-feed-fuzz.dict', json_words(root / 'update-core-feed-fuzz') + syntax)
    write_dict(root / 'update-core-prefs-fuzz.dict', json_words(root / 'update-core-prefs-fuzz') + syntax)
    write_dict(root / 'codec-core-decode-fuzz.dict', [escape(t) for t in AUDIO_TOKENS])
    write_dict(root / 'tessarynth-engine-json-read-fuzz.dict',
               json_words(root / 'tessarynth-engine-json-read-fuzz') + syntax)
    write_dict(root / 'tessarynth-state-chunk-fuzz.dict', [escape(t) for t in STATE_CHUNK_TOKENS])


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in ('audio-variants', 'dictionaries'):
        sys.exit(__doc__)
    (audio_variants if sys.argv[1] == 'audio-variants' else dictionaries)(sys.argv[2])
