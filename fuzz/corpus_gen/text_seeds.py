#!/usr/bin/env python3
"""Seeds of the text targets, and their dictionaries.

portal-core-file-uri-fuzz   file:// URIs as a portal or a drop hands them over: plain,
                            escaped, localhost, and one of each kind the reader refuses
velt-kit-texts-fuzz         locale tags as the environment gives them, and catalogue
                            templates: texts with placeholders from our own catalogues
                            (resources/velt-kit), literal braces, and malformed ones
velt-kit-decimal-separator-fuzz
                            a language byte, then a number as the editor's read-outs
                            format it: signs, U+2212, exponents, units, several points

Usage: text_seeds.py OUT_DIR RESOURCES_DIR
       (writes OUT_DIR/<target>/* and OUT_DIR/<target>.dict)"""
import re
import sys
from pathlib import Path

URI_TARGET = 'portal-core-file-uri-fuzz'
TEXTS_TARGET = 'velt-kit-texts-fuzz'
DECIMAL_TARGET = 'velt-kit-decimal-separator-fuzz'

# The first byte picks the language (its value modulo 10, catalogue order: 5 is German).
DECIMALS = {
    'de-plain': '\x051.5',
    'ja-plain': '\x031.5',
    'fr-minus-sign': '\x06\u22123.25',
    'fr-hyphen': '\x06-3.25',
    'ru-exponent': '\x09+0.5e-3',
    'es-leading-point': '\x07.5',
    'pt-trailing-point': '\x085.',
    'de-unit': '\x051.5 dB',
    'de-two-points': '\x051.2.3',
    'de-integer': '\x0512',
    'de-lone-point': '\x05.',
    'en-percent': '\x0050.0 %',
}
DECIMAL_TOKENS = ['.', ',', '-', '+', 'e', 'E', '\u2212', ' dB', '0', '9']

URIS = {
    'plain': 'file:///home/singer/Music/take%201.wav',
    'escaped-utf8': 'file:///home/singer/b%C3%A4r/%E6%AD%8C.typreset.json',
    'raw-utf8': 'file:///home/singer/caf\u00e9 raw.wav',
    'localhost': 'file://localhost/tmp/My%20Voice.typreset.json',
    'lower-case-hex-slash': 'file:///%e2%82%ac%2Fx%25',
    'escaped-newline': 'file:///tmp/line%0Abreak',
    'root': 'file:///',
    'remote-host': 'file://studio/tmp/x.json',
    'localhost-lookalike': 'file://localhost.evil/tmp/x',
    'no-authority': 'file:/tmp/x.json',
    'relative': 'file:tmp/x.json',
    'no-path': 'file://localhost',
    'query': 'file:///tmp/x?y=1',
    'fragment': 'file:///tmp/x#frag',
    'bad-escape': 'file:///tmp/%zz.json',
    'short-escape': 'file:///tmp/x%2',
    'escaped-nul': 'file:///tmp/a%00b',
    'raw-nul': 'file:///tmp/a\0b',
    'raw-tab': 'file:///tmp/a\tb',
    'other-scheme': 'https://example.org/a.wav',
}
URI_TOKENS = ['file://', 'file:', 'localhost', '/', '%', '%00', '%2F', '%25', '%C3%A4', '?', '#', '..']

LOCALES = {
    'locale-posix': 'de_DE.UTF-8',
    'locale-modifier': 'sr_RS@latin',
    'locale-script-region': 'zh-Hant-TW',
    'locale-hans': 'zh_CN.GB18030',
    'locale-c': 'C',
    'locale-posix-name': 'POSIX',
    'locale-list': 'pt_BR:pt:en',
    'locale-unknown': 'tlh-Piqd',
    'locale-empty-parts': '-_.@',
}
TEMPLATE_EDGES = {
    'template-braces': '{{literal}} and {{ {count} }}',
    'template-unclosed': 'open {count and {',
    'template-stray-close': 'close } and }} and {x}}',
    'template-empty-name': 'empty {} placeholder {{}}',
    'template-nested': '{{x}} {{{x}}} {x{y}}',
    'template-fill-loop': '{x}{x}{x}',
    'template-printf': '%s %d {} {0} %n',
}
LOCALE_TOKENS = ['_', '-', '.', '@', ':', 'UTF-8', 'Hant', 'Hans', 'TW', 'HK', 'CN', 'zh', 'ja', 'ko', 'de',
                 'fr', 'es', 'pt', 'ru', 'en', 'C', 'POSIX']
LANGUAGES = ['en', 'de', 'ja', 'zh-CN', 'ru']  # the catalogues the templates come from


def escape(token):
    data = token.encode()
    return '"' + ''.join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\' else f'\\x{b:02X}' for b in data) + '"'


def write_dict(path, tokens):
    path.write_text('# Made by scripts/make-fuzz-corpus.sh; libFuzzer -dict= format.\n' +
                    ''.join(escape(t) + '\n' for t in tokens))


def catalogue_templates(resources):
    """Per language, the first two texts with a placeholder in each table, in file order."""
    out = {}
    for table in sorted(Path(resources, 'velt-kit').iterdir()):
        for language in LANGUAGES:
            lines = (Path(table, f'{language}.tsv').read_text(encoding='utf-8').splitlines())
            texts = [line.split('\t', 1)[1] for line in lines if '\t' in line and '{' in line.split('\t', 1)[1]]
            for i, text in enumerate(texts[:2]):
                out[f'{table.name}-{language}-{i}'] = text
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, resources = Path(sys.argv[1]), Path(sys.argv[2])

    uris = out / URI_TARGET
    uris.mkdir(parents=True, exist_ok=True)
    for name, text in URIS.items():
        (uris / name).write_bytes(text.encode())
    write_dict(out / f'{URI_TARGET}.dict', URI_TOKENS)

    texts = out / TEXTS_TARGET
    texts.mkdir(parents=True, exist_ok=True)
    templates = catalogue_templates(resources)
    if not templates:
        sys.exit('text_seeds: no catalogue text with a placeholder')
    for name, text in {**LOCALES, **TEMPLATE_EDGES, **templates}.items():
        (texts / name).write_bytes(text.encode())
    decimals = out / DECIMAL_TARGET
    decimals.mkdir(parents=True, exist_ok=True)
    for name, text in DECIMALS.items():
        (decimals / name).write_bytes(text.encode())
    write_dict(out / f'{DECIMAL_TARGET}.dict', DECIMAL_TOKENS)

    placeholders = sorted({m for t in templates.values() for m in re.findall(r'\{[a-z_]+\}', t)})
    write_dict(out / f'{TEXTS_TARGET}.dict', list(dict.fromkeys(['{', '}', '{{', '}}', '{x}'] + placeholders + LOCALE_TOKENS)))


if __name__ == '__main__':
    main()
