#!/usr/bin/env python3
"""Draws the main window's picture set into this folder.

    python3 resources/make_pictures.py [output folder]

Needs ImageMagick's convert and the Noto Sans CJK TC font (scripts/deps/pictures.txt);
the build needs neither: the pictures are kept in the repository. The output is the
same byte for byte on every run: the PNG files are written here, not by ImageMagick,
so no time stamps get in.

Every picture carries a marker: a small square of one colour, a few levels off the
colour around it, at a point where nothing else is drawn over the picture. The
screenshot tests find a picture on the screen by that colour (markers.txt).
"""
import functools
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = os.environ.get("VELMORA_CONVERT") or (
    "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert")
BOLD = "Noto-Sans-CJK-TC-Bold"
REGULAR = "Noto-Sans-CJK-TC"

# ---- the Corvane palette (the flat colours of the JPEG ground come back from it unchanged) ----
NAVY = "#0F2C4C"        # header band, big figures
NAVY_TEXT = "#16324F"   # headings on light ground
BLUE = "#1769C2"        # primary buttons, progress
BLUE_HI = "#3D94EF"     # primary buttons under the pointer
TEAL = "#14B8A6"        # accent
TEAL_DARK = "#0F8C7F"
BODY = "#F3F7FA"        # the window's ground
CARD = "#FFFFFF"
LINE = "#D5DEE8"
FOOTER = "#E8EFF5"
MUTED = "#5D6F84"
TEXT = "#1E2D3D"
SUBTLE = "#9FB3C8"      # small text on the header band
AMBER = "#F59E0B"
AMBER_DARK = "#A35207"
AMBER_BG = "#FFF3DC"
RED = "#D64545"
RED_BG = "#FDECEC"
INFO_BG = "#E6F0FB"
TRACK = "#DCE4EE"

HEADER_H = 52           # navy band; a teal line below it
FOOTER_Y = 368          # the button row's band


def hexrgb(c):
    c = c.lstrip("#")
    return tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))


def rgba(c, a):
    r, g, b = hexrgb(c)
    return f"rgba({r},{g},{b},{a})"


@functools.lru_cache(maxsize=None)
def ink(text, size, font):
    """Ink box of a text set with its baseline origin at (0, 0): (x0, y0, w, h)."""
    out = subprocess.run([CONVERT, "-size", f"{size * len(text) * 2 + 200}x{size * 4}", "xc:none",
                          "-font", font, "-pointsize", str(size), "-fill", "black",
                          "-annotate", f"+100+{size * 3}", text, "-format", "%@", "info:"],
                         check=True, capture_output=True, text=True).stdout
    wh, x, y = out.split("+")
    w, h = wh.split("x")
    return int(x) - 100, int(y) - size * 3, int(w), int(h)


class Pic:
    """A picture as one convert command, drawn in order."""

    def __init__(self, w, h, bg="none"):
        self.w, self.h = w, h
        self.args = ["-size", f"{w}x{h}", f"xc:{bg}"]

    def draw(self, mvg, fill="none", stroke="none", sw=1):
        self.args += ["-fill", fill, "-stroke", stroke, "-strokewidth", str(sw), "-draw", mvg]

    def rect(self, x0, y0, x1, y1, fill, r=0, stroke="none", sw=1):
        if r:
            self.draw(f"roundrectangle {x0},{y0} {x1},{y1} {r},{r}", fill, stroke, sw)
        else:
            self.draw(f"rectangle {x0},{y0} {x1},{y1}", fill, stroke, sw)

    def circle(self, cx, cy, r, fill, stroke="none", sw=1):
        self.draw(f"circle {cx},{cy} {cx + r},{cy}", fill, stroke, sw)

    def arc(self, cx, cy, r, a0, a1, color, sw, cap="round"):
        """A stroked arc, angles in degrees clockwise from 3 o'clock (a polyline: convert's
        partial ellipse closes itself with a chord)."""
        n = max(2, int(abs(a1 - a0) / 3) + 1)
        pts = []
        for k in range(n + 1):
            a = math.radians(a0 + (a1 - a0) * k / n)
            pts.append((round(cx + r * math.cos(a), 2), round(cy + r * math.sin(a), 2)))
        p = " ".join(f"{x},{y}" for x, y in pts)
        self.draw(f"stroke-linecap {cap} stroke-linejoin round polyline {p}", "none", color, sw)

    def poly(self, pts, fill="none", stroke="none", sw=1, closed=True):
        p = " ".join(f"{x},{y}" for x, y in pts)
        kind = "polygon" if closed else "polyline"
        self.draw(f"stroke-linecap round stroke-linejoin round {kind} {p}", fill, stroke, sw)

    def text(self, x, y, s, size, color, font=BOLD, anchor="l"):
        """Text with its baseline at y; x is the ink's left edge, centre or right edge."""
        x0, _, w, _ = ink(s, size, font)
        if anchor == "c":
            x = x - w / 2
        elif anchor == "r":
            x = x - w
        ox = round(x - x0)
        self.args += ["-font", font, "-pointsize", str(size), "-fill", color, "-stroke", "none",
                      "-annotate", f"{ox:+d}{round(y):+d}", s]

    def gradient(self, x0, y0, x1, y1, c0, c1, r=0, horizontal=False):
        w, h = x1 - x0 + 1, y1 - y0 + 1
        grad = (["-size", f"{h}x{w}", f"gradient:{c0}-{c1}", "-rotate", "-90"] if horizontal
                else ["-size", f"{w}x{h}", f"gradient:{c0}-{c1}"])
        mask = ["-size", f"{w}x{h}", "xc:none", "-fill", "white", "-stroke", "none", "-draw",
                f"roundrectangle 0,0 {w - 1},{h - 1} {r},{r}" if r else f"rectangle 0,0 {w - 1},{h - 1}"]
        self.args += ["(", *grad, "-alpha", "set", "(", *mask, ")", "-compose", "DstIn", "-composite", ")",
                      "-geometry", f"+{x0}+{y0}", "-compose", "Over", "-composite"]

    def paste(self, other, x, y):
        self.args += ["(", *other.args, ")", "-geometry", f"{x:+d}{y:+d}", "-compose", "Over", "-composite"]

    def render(self):
        out = subprocess.run([CONVERT, *self.args, "-depth", "8", "rgba:-"], check=True,
                             capture_output=True).stdout
        assert len(out) == self.w * self.h * 4, (len(out), self.w, self.h)
        return bytearray(out)


# ---- shared elements ----

def logo_mark(p, cx, cy, r, ring=TEAL, needle="#FFFFFF", hub=None):
    """The Velmora mark: a gauge ring open at the bottom with its needle near the top speed."""
    sw = max(2, round(r * 0.22))
    p.arc(cx, cy, r - sw / 2, 135, 405, rgba("#FFFFFF", 0.18) if hub is None else hub, sw)
    p.arc(cx, cy, r - sw / 2, 135, 345, ring, sw)
    a = math.radians(-40)
    tip = (cx + (r - sw * 1.6) * math.cos(a), cy + (r - sw * 1.6) * math.sin(a))
    p.poly([(cx, cy), (round(tip[0], 1), round(tip[1], 1))], stroke=needle, sw=max(2, sw * 0.7),
           closed=False)
    p.circle(cx, cy, max(2, round(sw * 0.75)), needle)


def header(p, with_logo=True):
    p.rect(0, 0, p.w - 1, HEADER_H - 1, NAVY)
    p.rect(0, HEADER_H, p.w - 1, HEADER_H + 1, TEAL)
    if with_logo:
        logo_lockup(p)


def logo_lockup(p):
    logo_mark(p, 27, 26, 17)
    p.text(52, 31, "Velmora", 22, "#FFFFFF")
    p.text(53, 45, "Corvane 測速軟體", 10, SUBTLE, REGULAR)


def footer(p, y=FOOTER_Y):
    p.rect(0, y, p.w - 1, p.h - 1, FOOTER)
    p.rect(0, y, p.w - 1, y, LINE)


def ground(w=520, h=420, title=None, foot=True):
    p = Pic(w, h, BODY)
    header(p)
    if title:
        p.text(500, 35, title, 16, "#FFFFFF", anchor="r")
    if foot:
        footer(p)
    return p


def arrow(p, cx, cy, size, color, up=False, sw=None):
    """A bold arrow with a bar under it (download) or over it (upload)."""
    s = size
    sw = sw or max(2, round(s * 0.16))
    if up:
        p.poly([(cx, cy + s * 0.30), (cx, cy - s * 0.38)], stroke=color, sw=sw, closed=False)
        p.poly([(cx - s * 0.26, cy - s * 0.12), (cx, cy - s * 0.38), (cx + s * 0.26, cy - s * 0.12)],
               stroke=color, sw=sw, closed=False)
        p.poly([(cx - s * 0.32, cy - s * 0.50), (cx + s * 0.32, cy - s * 0.50)], stroke=color, sw=sw,
               closed=False)
    else:
        p.poly([(cx, cy - s * 0.38), (cx, cy + s * 0.30)], stroke=color, sw=sw, closed=False)
        p.poly([(cx - s * 0.26, cy + s * 0.04), (cx, cy + s * 0.30), (cx + s * 0.26, cy + s * 0.04)],
               stroke=color, sw=sw, closed=False)
        p.poly([(cx - s * 0.32, cy + s * 0.50), (cx + s * 0.32, cy + s * 0.50)], stroke=color, sw=sw,
               closed=False)


def check(p, cx, cy, s, color, sw):
    p.poly([(cx - s * 0.45, cy), (cx - s * 0.12, cy + s * 0.33), (cx + s * 0.48, cy - s * 0.32)],
           stroke=color, sw=sw, closed=False)


def gear(p, cx, cy, r, color, bg):
    teeth = []
    for i in range(16):
        a = math.radians(i * 22.5 - 11.25)
        rr = r if i % 2 == 0 else r * 0.74
        teeth.append((round(cx + rr * math.cos(a), 1), round(cy + rr * math.sin(a), 1)))
    p.poly(teeth, fill=color, stroke=color, sw=1)
    p.circle(cx, cy, r * 0.62, color)
    p.circle(cx, cy, r * 0.30, bg)


# ---- the pictures ----
PICS = {}     # name -> (kind, Pic or frames, marker hint)


def add(name, pic, hint=None, kind="png", patch=3):
    PICS[name] = (kind, pic, hint, patch)


def backgrounds():
    p = ground()
    add("BACKGROUND", p, hint=(508, 12), kind="jpg", patch=8)

    # Result screen: two cards for the speeds, a status panel, the report rows.
    for name, uploaded in (("BACKGROUND_FIN1", True), ("BACKGROUND_FIN2", False)):
        p = Pic(520, 420, BODY)
        header(p)
        p.text(500, 35, "測試結果", 16, "#FFFFFF", anchor="r")
        p.rect(10, 58, 345, 153, CARD, r=10, stroke=LINE)
        p.rect(10, 162, 345, 252, CARD, r=10, stroke=LINE)
        # status panel
        p.rect(356, 58, 509, 252, CARD, r=10, stroke=LINE)
        if uploaded:
            p.circle(432, 112, 26, TEAL)
            check(p, 432, 113, 24, "#FFFFFF", 5)
            p.text(432, 170, "測試完成", 17, NAVY_TEXT, anchor="c")
            p.text(432, 194, "結果已上傳並取得序號", 11, MUTED, REGULAR, anchor="c")
            p.text(432, 212, "序號可供客服查詢使用", 11, MUTED, REGULAR, anchor="c")
        else:
            p.circle(432, 112, 26, "#8A9BB0")
            check(p, 432, 113, 24, "#FFFFFF", 5)
            p.text(432, 170, "測試完成", 17, NAVY_TEXT, anchor="c")
            p.text(432, 194, "本次未取得測試序號", 11, MUTED, REGULAR, anchor="c")
            p.text(432, 212, "結果僅供參考", 11, MUTED, REGULAR, anchor="c")
        # report rows: the window's labels show the values from x 84
        footer(p, 336)
        rows = (("測試時間", 346), ("測試序號", 360), ("用戶 ISP", 374), ("測試 ISP", 388))
        if not uploaded:
            rows = (("用戶 ISP", 374),)
            p.text(12, 357, "本次測試未取得測試序號，結果僅供參考。", 11, MUTED, REGULAR)
        for label, y in rows:
            p.text(78, y + 11, label, 11, MUTED, REGULAR, anchor="r")
        add(name, p, hint=(508, 12))

    # Version view: the product card; the window's label writes the version at (188, 240).
    p = ground(title="版本資訊")
    p.rect(130, 72, 390, 340, CARD, r=12, stroke=LINE)
    logo_mark(p, 260, 122, 34, ring=TEAL, needle=NAVY, hub=TRACK)
    p.text(260, 196, "Velmora", 26, NAVY_TEXT, anchor="c")
    p.text(260, 218, "Corvane 測速軟體", 13, MUTED, REGULAR, anchor="c")
    p.rect(150, 230, 370, 230, LINE)
    p.circle(170, 251, 8, TEAL)
    p.rect(169, 249, 171, 256, "#FFFFFF")
    p.rect(169, 245, 171, 246, "#FFFFFF")
    p.text(16, 399, "© 2021 Corvane. 版權所有", 11, MUTED, REGULAR)
    add("BACKGROUND_CR", p, hint=(508, 12))


def notices():
    steps = ("取得設定", "下載測試", "上傳測試")
    content = {
        "NOTICE_P1": (0, "正在準備測試環境", ("正在向伺服器取得本次測試的設定，", "請稍候，測試將自動開始。")),
        "NOTICE_P2": (1, "正在測試下載速度", ("測試期間請勿執行其他網路程式或下載檔案，", "以免影響測試結果的準確性。")),
        "NOTICE_P3": (2, "正在測試上傳速度", ("測試期間請勿執行其他網路程式或上傳檔案，", "以免影響測試結果的準確性。")),
    }
    for name, (cur, title, lines) in content.items():
        p = Pic(520, 282, BODY)
        header(p)
        p.text(500, 35, "速度測試進行中", 16, "#FFFFFF", anchor="r")
        xs = (130, 260, 390)
        for i in range(2):
            p.rect(xs[i] + 20, 91, xs[i + 1] - 20, 93, TEAL if i < cur else TRACK)
        for i, x in enumerate(xs):
            if i < cur:
                p.circle(x, 92, 15, TEAL)
                check(p, x, 93, 13, "#FFFFFF", 3)
                color = TEAL_DARK
            elif i == cur:
                p.circle(x, 92, 19, rgba(BLUE, 0.15))
                p.circle(x, 92, 15, BLUE)
                p.text(x, 99, str(i + 1), 17, "#FFFFFF", anchor="c")
                color = BLUE
            else:
                p.circle(x, 92, 15, CARD, stroke=TRACK, sw=2)
                p.text(x, 99, str(i + 1), 17, MUTED, anchor="c")
                color = MUTED
            p.text(x, 133, steps[i], 13, color, anchor="c")
        p.rect(15, 152, 505, 268, CARD, r=12, stroke=LINE)
        p.circle(72, 210, 34, INFO_BG)
        if cur == 0:
            gear(p, 72, 210, 20, BLUE, INFO_BG)
        else:
            arrow(p, 72, 208, 40, BLUE, up=(cur == 2), sw=6)
        p.text(128, 196, title, 19, NAVY_TEXT)
        p.text(128, 222, lines[0], 12, MUTED, REGULAR)
        p.text(128, 242, lines[1], 12, MUTED, REGULAR)
        add(name, p, hint=(488, 166))


def captions():
    # Loading: the animation stands at the left edge, over the first pixels.
    p = Pic(281, 41)
    p.text(18, 27, "正在連線至測速伺服器…", 17, NAVY_TEXT)
    p.rect(18, 34, 50, 36, TEAL, r=1)
    add("CONNECTING", p, hint=(30, 35), patch=1)

    p = Pic(241, 40)
    p.text(113, 24, "正在分析測試結果…", 18, NAVY_TEXT, anchor="c")
    p.rect(97, 32, 129, 35, TEAL, r=1)
    add("ANALYSIS", p, hint=(113, 33), patch=2)

    p = Pic(180, 50, NAVY)
    logo_lockup(p)
    add("APPLOGO", p, hint=(170, 6))

    p = Pic(135, 41)
    p.rect(2, 7, 29, 34, NAVY, r=7)
    p.text(15.5, 28, "C", 21, "#FFFFFF", anchor="c")
    p.rect(22, 26, 25, 29, TEAL)
    p.text(37, 26, "Corvane", 19, NAVY)
    p.text(38, 37, "寬頻網路服務", 8, MUTED, REGULAR)
    add("OVT", p, hint=(7, 12))

    # Headings on the navy band, right edge at x 500 of the window.
    for name, w, text, icon in (("ANNOUNCEMENT", 306, "服務條款與使用聲明", "doc"),
                                ("TEXT_BULLETIN", 207, "最新公告", "bell")):
        p = Pic(w, 32)
        tx = w - 1
        _, _, tw, _ = ink(text, 16, BOLD)
        ix = tx - tw - 30
        p.rect(ix, 3, ix + 21, 24, TEAL, r=5)
        if icon == "doc":
            for y in (9, 13, 17):
                p.rect(ix + 6, y, ix + 15, y + 1, "#FFFFFF")
        else:
            p.circle(ix + 10.5, 12, 5, "#FFFFFF")
            p.rect(ix + 5, 12, ix + 16, 17, "#FFFFFF", r=1)
            p.circle(ix + 10.5, 19, 1.6, "#FFFFFF")
        p.text(tx, 19, text, 16, "#FFFFFF", anchor="r")
        add(name, p, hint=(ix + 3, 21), patch=1)

    for name, w, text, up in (("DOWNLINK", 256, "下載速度", False), ("UPLINK", 200, "上傳速度", True)):
        p = Pic(w, 26)
        p.circle(33, 13, 9, TEAL if not up else BLUE)
        arrow(p, 33, 13, 12, "#FFFFFF", up=up, sw=2)
        p.text(48, 19, text, 15, NAVY_TEXT)
        add(name, p, hint=(27, 9), patch=1)

    # The download caption's row also holds the hint: a chip at its right end.
    p = Pic(250, 79)
    p.rect(134, 58, 247, 77, AMBER_BG, r=9, stroke=AMBER, sw=1)
    p.circle(146, 67.5, 6, AMBER)
    p.rect(145, 63, 147, 68, "#FFFFFF")
    p.rect(145, 70, 147, 71, "#FFFFFF")
    p.text(156, 72, "測試環境提醒", 11, AMBER_DARK)
    add("RESULT_HINT", p, hint=(241, 67), patch=1)

    for name in ("UNUSE", "ALARMVER"):
        p = Pic(520, 49)
        if name == "UNUSE":
            bg, fg, line1, line2 = RED_BG, RED, "您使用的版本過舊，已無法進行測試", "請按「下載更新」取得最新版本後再使用。"
        else:
            bg, fg, line1, line2 = INFO_BG, BLUE, "已有新版本可供下載", "建議您更新至最新版本，或按「繼續」使用目前版本進行測試。"
        p.rect(0, 0, 519, 48, bg)
        p.rect(0, 0, 5, 48, fg)
        p.rect(0, 48, 519, 48, rgba(fg, 0.35))
        p.circle(32, 24, 12, fg)
        if name == "UNUSE":
            p.rect(30.5, 16, 33.5, 27, "#FFFFFF", r=1)
            p.rect(30.5, 30, 33.5, 33, "#FFFFFF", r=1)
        else:
            arrow(p, 32, 25, 15, "#FFFFFF", up=True, sw=3)
        p.text(56, 21, line1, 15, TEXT)
        p.text(56, 40, line2, 11, MUTED, REGULAR)
        add(name, p, hint=(510, 10))

    p = Pic(169, 82)
    p.circle(38, 41, 34, INFO_BG)
    p.circle(38, 41, 25, BLUE)
    arrow(p, 38, 40, 28, "#FFFFFF", sw=4)
    p.text(84, 37, "下載新版", 16, NAVY_TEXT)
    p.text(84, 57, "Velmora 3", 12, MUTED, REGULAR)
    add("DOWNLOAD", p, hint=(38, 12), patch=3)

    p = Pic(114, 25)
    _, _, tw, _ = ink("版本資訊", 12, BOLD)
    x = 112 - tw - 10
    p.text(x, 13, "版本資訊", 12, TEAL_DARK)
    p.poly([(108, 4), (111, 8), (108, 12)], stroke=TEAL_DARK, sw=1.6, closed=False)
    p.circle(x - 11, 8.5, 6.5, TEAL_DARK)
    p.rect(x - 12, 7, x - 10, 12, "#FFFFFF")
    p.rect(x - 12, 4, x - 10, 5, "#FFFFFF")
    p.rect(x, 15, x + tw, 15, rgba(TEAL_DARK, 0.6))
    add("OPENCR", p, hint=(x - 15, 9), patch=1)


def progress():
    for q in range(0, 101, 10):
        p = Pic(482, 33)
        p.rect(0, 6, 481, 17, TRACK, r=6)
        if q:
            w = round(481 * q / 100)
            p.gradient(0, 6, max(w, 12), 17, BLUE, TEAL, r=6, horizontal=True)
        add(f"PERCENT_BAR_{q}", p, hint=(478, 11) if q < 100 else (470, 11), patch=1)

        p = Pic(59, 33)
        text = f"{q}%"
        _, _, tw, _ = ink(text, 14, BOLD)
        x0 = 58 - tw - 14
        p.rect(x0, 1, 58, 21, BLUE if q < 100 else TEAL_DARK, r=10)
        p.text(58 - 7, 16, text, 14, "#FFFFFF", anchor="r")
        add(f"PERCENT_{q}", p, hint=(x0 + 4, 11), patch=1)

    texts = {"TEXT_CONFIG": ("正在取得測試設定", "run"), "TEXT_DOWNLINK": ("下載速度測試中", "run"),
             "TEXT_UPLINK": ("上傳速度測試中", "run"), "TEXT_DOWNLINK_END": ("下載速度測試完成", "done"),
             "TEXT_UPLINK_END": ("上傳速度測試完成", "done")}
    for name, (text, state) in texts.items():
        p = Pic(193, 25)
        if state == "done":
            p.circle(8, 13, 8, TEAL)
            check(p, 8, 13.5, 8, "#FFFFFF", 2)
        else:
            p.circle(8, 13, 8, rgba(BLUE, 0.18))
            p.circle(8, 13, 4.5, BLUE)
        p.text(22, 19, text, 14, NAVY_TEXT)
        add(name, p, hint=(8, 13) if state != "done" else (3, 13), patch=1)


# Speed figures: 34x55 cells at a 35-pixel pitch, baseline at row 52 of each cell; the
# point's dot sits on the same baseline (it is drawn 40 rows lower than the digits).
DIGIT_BASE = 52


def digits():
    for d in range(10):
        p = Pic(34, 55)
        p.text(17, DIGIT_BASE, str(d), 60, NAVY, anchor="c")
        add(f"DIGIT_{d}", p, hint=(17, 30), patch=1)
    p = Pic(34, 55)
    p.rect(6, 29, 27, 35, "#9AA9BB", r=2)
    add("DASH", p, hint=(16, 32), patch=1)
    p = Pic(17, 14)
    p.rect(4, 5, 12, DIGIT_BASE - 40, NAVY, r=2)
    add("POINT", p, hint=(8, 8), patch=1)
    # Units share the digits' baseline within a pixel (the unit is drawn 30 rows below
    # the download digits and 32 below the upload digits).
    for name, unit in (("MBPS", "Mbps"), ("KBPS", "Kbps"), ("GBPS", "Gbps")):
        p = Pic(75, 32)
        p.rect(2, 4, 66, 28, INFO_BG, r=8)
        p.text(34, 21, unit, 16, BLUE, anchor="c")
        add(name, p, hint=(6, 16), patch=1)
    # Count of the result hint: small amber tiles, tens at x 71 and units at x 80.
    for d in range(10):
        p = Pic(8, 11, AMBER)
        p.text(4, 9, str(d), 10, "#FFFFFF", anchor="c")
        add(f"RESULT_HINT_{d}", p, hint=(0, 0), patch=1)


BUTTONS = {
    # name: (width, text, primary)
    "BUTTON_C": (97, "關閉", False), "BUTTON_P": (97, "返回", False), "BUTTON_Q": (97, "結束", False),
    "BUTTON_Y": (100, "同意", True), "BUTTON_D": (100, "下載更新", True), "BUTTON_N": (100, "繼續", True),
    "BUTTON_RT": (100, "重新測試", True),
}


def buttons():
    # The face covers the click rectangle exactly: columns 1 to 88 (97 wide) or 1 to 89
    # (100 wide), rows 1 to 35; the rows below hold a soft shadow.
    for name, (w, text, primary) in BUTTONS.items():
        x1 = 88 if w == 97 else 89
        for over in (False, True):
            p = Pic(w, 41)
            p.rect(1, 3, x1, 37, rgba(NAVY, 0.10 if not over else 0.22), r=8)
            if primary:
                if over:
                    p.rect(1, 1, x1, 35, BLUE_HI, r=8)
                    p.rect(1, 1, x1, 35, "none", r=8, stroke=rgba("#FFFFFF", 0.55), sw=1)
                else:
                    p.rect(1, 1, x1, 35, BLUE, r=8)
                fg = "#FFFFFF"
            else:
                if over:
                    p.rect(1, 1, x1, 35, INFO_BG, r=8, stroke=BLUE, sw=2)
                    fg = BLUE
                else:
                    p.rect(1, 1, x1, 35, CARD, r=8, stroke="#B7C4D3", sw=1)
                    fg = NAVY_TEXT
            p.text((1 + x1) / 2, 24, text, 15, fg, anchor="c")
            if over:
                p.rect((1 + x1) / 2 - 10, 30, (1 + x1) / 2 + 10, 31, TEAL if not primary else "#FFFFFF", r=1)
            add(name + ("_OVER" if over else ""), p, hint=(7, 18), patch=5)

    for over in (False, True):
        p = Pic(200, 32)
        if over:
            p.rect(1, 1, 198, 30, TEAL_DARK, r=15)
            fg = "#FFFFFF"
        else:
            p.rect(1, 1, 198, 30, CARD, r=15, stroke=TEAL_DARK, sw=1.5)
            fg = TEAL_DARK
        p.text(92, 21, "查看詳細測試結果", 14, fg, anchor="c")
        p.poly([(166, 10), (171, 15.5), (166, 21)], stroke=fg, sw=2, closed=False)
        add("BUTTON_R" + ("_OVER" if over else ""), p, hint=(20, 15), patch=3)


def icon():
    p = Pic(48, 48)
    p.rect(0, 0, 47, 47, NAVY, r=10)
    logo_mark(p, 24, 25, 17)
    add("aaaa", p, hint=(5, 40), patch=3)


def animations():
    # LOADING: a ring track with a short teal-to-blue arc running round it, 12 frames.
    frames = []
    for i in range(12):
        p = Pic(57, 57, BODY)
        p.circle(28.5, 28.5, 21, "none", stroke=TRACK, sw=5)
        a0 = i * 30 - 90
        p.arc(28.5, 28.5, 21, a0, a0 + 100, BLUE, 5)
        p.circle(28.5, 28.5, 6, TEAL)
        frames.append(p)
    add("LOADING", frames, hint=(28, 28), kind="gif", patch=3)

    # ROTATION: a gauge whose needle sweeps over its scale while the result is worked out.
    frames = []
    n = 24
    for i in range(n):
        p = Pic(105, 105, BODY)
        p.circle(52, 52, 48, CARD, stroke=LINE, sw=1)
        p.arc(52, 52, 38, 135, 405, TRACK, 7)
        t = (1 - math.cos(2 * math.pi * i / n)) / 2
        end = 135 + 270 * t
        if end > 136:
            p.arc(52, 52, 38, 135, end, BLUE, 7)
        for k in range(7):
            a = math.radians(135 + k * 45)
            p.poly([(round(52 + 27 * math.cos(a), 1), round(52 + 27 * math.sin(a), 1)),
                    (round(52 + 24 * math.cos(a), 1), round(52 + 24 * math.sin(a), 1))],
                   stroke="#B7C4D3", sw=2, closed=False)
        a = math.radians(end)
        p.poly([(52, 52), (round(52 + 30 * math.cos(a), 1), round(52 + 30 * math.sin(a), 1))],
               stroke=NAVY, sw=3, closed=False)
        p.circle(52, 52, 6, NAVY)
        p.rect(40, 76, 64, 84, TEAL, r=3)
        frames.append(p)
    add("ROTATION", frames, hint=(52, 80), kind="gif", patch=3)


# ---- markers ----

def nudges():
    v = [(r, g, b) for r in range(-3, 4) for g in range(-3, 4) for b in range(-3, 4)
         if max(abs(r), abs(g), abs(b)) == 3]
    return [v[(i * 53) % len(v)] for i in range(len(v))]


def flat(px, w, h, x0, y0, x1, y1):
    """The colour of the square x0..x1-1, y0..y1-1 when it is all one opaque colour."""
    first = None
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * w + x) * 4
            c = bytes(px[i:i + 4])
            if c[3] != 255:
                return None
            if first is None:
                first = c
            elif c != first:
                return None
    return first


def find_spot(px, w, h, hint, patch):
    """The flat opaque place nearest the hint for a patch with a one-pixel rim (the rim may
    fall off the picture's edge)."""
    hx, hy = hint
    for r in range(0, max(w, h)):
        ring = [(x, y) for y in range(hy - r, hy + r + 1) for x in range(hx - r, hx + r + 1)
                if max(abs(x - hx), abs(y - hy)) == r]
        for cx, cy in ring:
            x0, y0 = cx - patch // 2, cy - patch // 2
            if x0 < 0 or y0 < 0 or x0 + patch > w or y0 + patch > h:
                continue
            c = flat(px, w, h, max(0, x0 - 1), max(0, y0 - 1), min(w, x0 + patch + 1),
                     min(h, y0 + patch + 1))
            if c is not None:
                return cx, cy, c
    raise RuntimeError("no flat place for a marker")


def put_marker(px, w, cx, cy, patch, color):
    for y in range(cy - patch // 2, cy - patch // 2 + patch):
        for x in range(cx - patch // 2, cx - patch // 2 + patch):
            i = (y * w + x) * 4
            px[i:i + 4] = bytes((*color, 255))


# ---- writers ----

def png_bytes(w, h, px):
    opaque = all(px[i] == 255 for i in range(3, len(px), 4))
    if opaque:
        data = bytes(b for i in range(0, len(px), 4) for b in px[i:i + 3])
        bpp, ctype = 3, 2
    else:
        data, bpp, ctype = bytes(px), 4, 6
    stride = w * bpp
    raw = bytearray()
    prev = bytes(stride)
    for y in range(h):
        row = data[y * stride:(y + 1) * stride]
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(stride))
        up = bytes((row[i] - prev[i]) & 255 for i in range(stride))
        cost = lambda r: sum(b if b < 128 else 256 - b for b in r)
        best = min(((cost(row), 0, row), (cost(sub), 1, sub), (cost(up), 2, up)), key=lambda t: t[:2])
        raw.append(best[1])
        raw += best[2]
        prev = row

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def gif_palette(frames, w, h, tmp, keep):
    """Frames with at most 256 colours in all, so the GIF writer keeps them as they are. The
    ground and the marker keep their exact colours; the rest share one palette (no frame-to-frame
    shimmer of the still parts)."""
    if len({bytes(px[j:j + 3]) for px in frames for j in range(0, len(px), 4)}) <= 256:
        return frames
    names = []
    for i, px in enumerate(frames):
        fn = os.path.join(tmp, f"q{i:02d}.rgba")
        with open(fn, "wb") as f:
            f.write(px)
        names.append(fn)
    out = subprocess.run([CONVERT, "-size", f"{w}x{h}", "-depth", "8", *[f"rgba:{n}" for n in names],
                          "+dither", "-colors", "250", "+remap", "-depth", "8", "rgba:-"],
                         check=True, capture_output=True).stdout
    n = w * h * 4
    result = []
    for i, px in enumerate(frames):
        q = bytearray(out[i * n:(i + 1) * n])
        for j in range(0, n, 4):
            if tuple(px[j:j + 3]) in keep:
                q[j:j + 4] = px[j:j + 4]
        result.append(q)
    return result


def rgb_of(px):
    return bytes(b for i in range(0, len(px), 4) for b in px[i:i + 3])


def decode(path, w, h):
    out = subprocess.run([CONVERT, path + ("[0]" if path.endswith(".gif") else ""), "-depth", "8",
                          "rgba:-"], check=True, capture_output=True).stdout
    assert len(out) == w * h * 4, path
    return out


def main():
    outdir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else HERE
    os.makedirs(outdir, exist_ok=True)
    backgrounds()
    notices()
    captions()
    progress()
    digits()
    buttons()
    icon()
    animations()

    names = sorted(PICS)
    codes = nudges()
    rows = []
    for idx, name in enumerate(names):
        kind, pic, hint, patch = PICS[name]
        frames = pic if kind == "gif" else [pic]
        w, h = frames[0].w, frames[0].h
        pixels = [f.render() for f in frames]
        try:
            cx, cy, base = find_spot(pixels[0], w, h, hint, patch)
        except RuntimeError as e:
            raise RuntimeError(f"{name}: {e}")
        for px in pixels[1:]:
            c2 = find_spot(px, w, h, (cx, cy), patch)
            assert c2[:2] == (cx, cy) and c2[2] == base, f"{name}: the marker's place changes"
        nudge = codes[idx]
        code = tuple(min(255, max(0, base[k] + nudge[k] if 3 <= base[k] <= 252 else
                                  (base[k] + abs(nudge[k]) if base[k] < 3 else base[k] - abs(nudge[k]))))
                     for k in range(3))
        for px in pixels:
            put_marker(px, w, cx, cy, patch, code)
        path = os.path.join(outdir, f"{name}.{kind}")
        tol = 0
        if kind == "png":
            with open(path, "wb") as f:
                f.write(png_bytes(w, h, pixels[0]))
        elif kind == "jpg":
            subprocess.run([CONVERT, "-size", f"{w}x{h}", "-depth", "8", "rgb:-", "-sampling-factor",
                            "1x1", "-quality", "95", "-strip", f"jpg:{path}"], input=rgb_of(pixels[0]),
                           check=True)
            tol = 2
        else:
            with tempfile.TemporaryDirectory() as tmp:
                files = []
                pixels = gif_palette(pixels, w, h, tmp, keep=(hexrgb(BODY), code))
                for i, px in enumerate(pixels):
                    assert len({bytes(px[j:j + 3]) for j in range(0, len(px), 4)}) <= 256, name
                    fn = os.path.join(tmp, f"f{i:02d}.png")
                    with open(fn, "wb") as f:
                        f.write(png_bytes(w, h, px))
                    files.append(fn)
                delay = "8" if name == "LOADING" else "6"
                subprocess.run([CONVERT, "-delay", delay, *files, "+dither", "-loop", "0", "-strip",
                                f"gif:{path}"], check=True)
        got = decode(path, w, h)
        i = (cy * w + cx) * 4
        seen = got[i:i + 3]
        assert all(abs(seen[k] - code[k]) <= tol for k in range(3)) and got[i + 3] == 255, \
            f"{name}: marker reads {tuple(seen)}, drew {code}"
        rows.append((name, kind, w, h, cx, cy, patch, code, tol))

    # Markers drawn at one place must tell the pictures apart there.
    bg = {r[0]: r for r in rows if r[0].startswith("BACKGROUND")}
    for a in bg.values():
        for b in bg.values():
            if a is not b and a[4:6] == b[4:6]:
                d = max(abs(a[7][k] - b[7][k]) for k in range(3))
                assert d > a[8] + b[8], f"{a[0]} and {b[0]} markers too close"

    with open(os.path.join(outdir, "markers.txt"), "w") as f:
        f.write("# Where each picture can be recognised: the pixel (x, y) of the picture, counted from\n"
                "# its top-left corner at its stored size, has the colour r g b (within tol per channel;\n"
                "# tol is not 0 only for the JPEG). The marker is a square of `patch` pixels centred on\n"
                "# (x, y) and fully opaque; nothing the windows draw later covers it. A picture drawn\n"
                "# scaled (the small BUTTON_N pair at 91x41) keeps the colour at (x * 91 / 100, y).\n"
                "# Generated by make_pictures.py.\n"
                "# name kind width height x y patch r g b tol\n")
        for name, kind, w, h, cx, cy, patch, code, tol in rows:
            f.write(f"{name} {kind} {w} {h} {cx} {cy} {patch} {code[0]} {code[1]} {code[2]} {tol}\n")
    print(f"{len(rows)} pictures written to {outdir}")


if __name__ == "__main__":
    main()
