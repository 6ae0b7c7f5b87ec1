#!/usr/bin/env python3
"""Writes the seed inputs of the three writer fuzz targets (txt_writer_fuzz, html_writer_fuzz,
rtf_writer_fuzz share one input form; see DocumentFrom in writer_fuzz_support.h) into
fuzz/corpus/<target>/seed-*. Run from anywhere; existing seeds of the same name are replaced."""
import os
import struct

AUTO, RED, BLACK, BLUE = 0, 1, 2, 3


def units(text):
    """UTF-16 code units of `text`; a str may hold lone surrogates through surrogatepass."""
    data = text.encode("utf-16-le", "surrogatepass")
    return [struct.unpack_from("<H", data, i)[0] for i in range(0, len(data), 2)]


def line(text, color=BLACK, runs=(), rgb=None):
    """One line: `color` (0-3, or 4 with `rgb`), then further runs as (length, color) pairs."""
    u = units(text)
    assert len(u) < 256 and len(runs) < 4
    out = bytes([color + 5 * len(runs)])
    if color == 4:
        out += bytes(rgb)
    out += bytes([len(u)]) + b"".join(struct.pack("<H", x) for x in u)
    for length, run_color in runs:
        out += bytes([length, run_color])
    return out


SEEDS = {
    "startup": line("目录文件：", AUTO),
    "index": b"".join([
        line("/data；目录下子目录数:1个；总文件数:2个；文件类型共计:2个；总大小:3B字节", RED),
        line("(0)；目录中文件数:2个", RED),
        line("├─(1) a.txt", BLACK),
        line("├─(2) 中文名称.doc；大小:2B；修改时间:2024/3/1 8:05:09；属性:【归档、只读】", BLACK),
        line("", BLACK),
        line("文件类型统计：", BLUE),
        line("  .txt：1个", BLUE),
    ]),
    "markup": line("├─(1) a&b<c>\"d\"'e'.txt", BLACK) + line("&amp;<script>alert(1)</script>", BLUE),
    "lone_first": line("├", BLACK) + line("─├", BLACK) + line("├ 非文件行", BLUE),
    "ignorables": b"".join([
        line("├─(1) \u202eevil.txt", BLACK),
        line("\ufeffa\u200bb\u200c\u200d\u2060", BLACK),
        line("\u00ad\u034f\u180e\u2066\u2069\ufe0f\U000e0041\U0001d173", BLACK),
    ]),
    "surrogates": b"".join([
        line("\ud800", BLACK),
        line("x\udc00y", BLACK),
        line("\ud83d\ude00\ud83d", BLACK),
        line("\udbff\udfff\U00010000", BLACK),
    ]),
    "outside_gbk": line("├─(2) 가\U0001F600€É\u0080\uffff.doc", BLACK),
    "rtf_controls": line("braces {x} and \\ backslash\ttab", AUTO) + line("\r\n\x00\x1f\x7f", RED),
    "runs": b"".join([
        line("abcdef", RED, runs=((2, BLUE), (2, BLACK))),
        line("x\U0001F600y", BLUE, runs=((2, RED),)),
        line("a\U0001F600bcd", RED, runs=((2, BLUE), (2, BLACK))),
        line("rgb", 4, runs=((1, AUTO),), rgb=(18, 52, 86)),
        line("", RED, runs=((0, BLUE),)),
    ]),
    "long": line("├─" + "一个相当长的文件名称" * 25, BLACK),
}

TARGETS = ["txt_writer_fuzz", "html_writer_fuzz", "rtf_writer_fuzz"]

if __name__ == "__main__":
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target in TARGETS:
        os.makedirs(os.path.join(root, target), exist_ok=True)
        for name, data in SEEDS.items():
            with open(os.path.join(root, target, "seed-" + name), "wb") as f:
                f.write(data)
