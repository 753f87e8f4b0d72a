#!/usr/bin/env python3
"""Draws the desktop client's images into client/resources/images/ and writes
the resource file client/resources/cblgui.qrc that lists them.

Plain Python (zlib and struct only), so it runs anywhere the build does. The
output is committed; run it again after changing a drawing:

    python3 scripts/client_images.py

Every shape is drawn in a unit square (0..1 on both axes, y down) on a 4x
supersampled canvas, so one drawing serves every size it is named with.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor per axis


class Canvas:
    def __init__(self, size):
        self.size = size
        self.n = size * SS
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.n * self.n)]

    # ---- coverage helpers -------------------------------------------------
    def _blend(self, i, color, alpha):
        r, g, b, a = color[0] / 255.0, color[1] / 255.0, color[2] / 255.0, alpha
        p = self.px[i]
        out_a = a + p[3] * (1 - a)
        if out_a <= 0:
            return
        for k, c in enumerate((r, g, b)):
            p[k] = (c * a + p[k] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def fill(self, inside, color, alpha=1.0, box=(0.0, 0.0, 1.0, 1.0)):
        """Paints every sample whose centre (unit coordinates) satisfies inside."""
        n = self.n
        x0 = max(0, int(box[0] * n) - 1)
        y0 = max(0, int(box[1] * n) - 1)
        x1 = min(n, int(box[2] * n) + 2)
        y1 = min(n, int(box[3] * n) + 2)
        for y in range(y0, y1):
            fy = (y + 0.5) / n
            row = y * n
            for x in range(x0, x1):
                if inside((x + 0.5) / n, fy):
                    self._blend(row + x, color, alpha)

    # ---- primitives -------------------------------------------------------
    def circle(self, cx, cy, r, color, alpha=1.0):
        r2 = r * r
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r2, color, alpha,
                  (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r, w, color, a0=0.0, a1=360.0, alpha=1.0):
        ri, ro = (r - w / 2) ** 2, (r + w / 2) ** 2

        def inside(x, y):
            d = (x - cx) ** 2 + (y - cy) ** 2
            if d < ri or d > ro:
                return False
            if a1 - a0 >= 360:
                return True
            ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
            lo, hi = a0 % 360, a1 % 360
            return lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
        rr = r + w
        self.fill(inside, color, alpha, (cx - rr, cy - rr, cx + rr, cy + rr))

    def rect(self, x0, y0, x1, y1, color, radius=0.0, alpha=1.0):
        def inside(x, y):
            if x < x0 or x > x1 or y < y0 or y > y1:
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.fill(inside, color, alpha, (x0, y0, x1, y1))

    def poly(self, pts, color, alpha=1.0):
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]

        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.fill(inside, color, alpha, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, x0, y0, x1, y1, w, color, alpha=1.0):
        dx, dy = x1 - x0, y1 - y0
        ln = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / ln * w / 2, dx / ln * w / 2
        self.poly([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], color, alpha)
        self.circle(x0, y0, w / 2, color, alpha)
        self.circle(x1, y1, w / 2, color, alpha)

    def arrow_head(self, x, y, ang, s, color):
        """A filled triangle pointing in direction ang (degrees, y up)."""
        a = math.radians(ang)
        fx, fy = math.cos(a), -math.sin(a)
        px, py = -fy, fx
        self.poly([(x + fx * s, y + fy * s), (x - fx * s * 0.6 + px * s, y - fy * s * 0.6 + py * s),
                   (x - fx * s * 0.6 - px * s, y - fy * s * 0.6 - py * s)], color)

    # ---- output -----------------------------------------------------------
    def png(self):
        n, s = self.n, SS
        raw = bytearray()
        for y in range(self.size):
            raw.append(0)
            for x in range(self.size):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(s):
                    row = (y * s + sy) * n
                    for sx in range(s):
                        p = self.px[row + x * s + sx]
                        acc[0] += p[0] * p[3]
                        acc[1] += p[1] * p[3]
                        acc[2] += p[2] * p[3]
                        acc[3] += p[3]
                a = acc[3] / (s * s)
                if acc[3] > 0:
                    rgb = [int(round(255 * acc[k] / acc[3])) for k in range(3)]
                else:
                    rgb = [0, 0, 0]
                raw.extend(bytes(rgb + [int(round(255 * a))]))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        head = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


# ---- palette ------------------------------------------------------------------
BLUE = (38, 110, 196)
DBLUE = (24, 62, 120)
LBLUE = (120, 176, 235)
GREEN = (46, 160, 67)
DGREEN = (28, 110, 45)
RED = (206, 48, 48)
DRED = (140, 28, 28)
AMBER = (232, 160, 24)
DAMBER = (170, 110, 10)
GREY = (130, 136, 144)
DGREY = (70, 74, 80)
LGREY = (214, 218, 224)
WHITE = (255, 255, 255)
YELLOW = (244, 200, 72)
DYELLOW = (196, 146, 30)
PAPER = (250, 250, 246)


# ---- shared glyphs ------------------------------------------------------------
def sync_arrows(c, cx, cy, r, w, color):
    """Two circular arrows chasing each other: the product's sync mark."""
    c.ring(cx, cy, r, w, color, 20, 160)
    c.ring(cx, cy, r, w, color, 200, 340)
    h = w * 1.25
    a = math.radians(20)
    c.arrow_head(cx + r * math.cos(a), cy - r * math.sin(a), -70, h, color)
    a = math.radians(200)
    c.arrow_head(cx + r * math.cos(a), cy - r * math.sin(a), 110, h, color)


def page(c, x0, y0, x1, y1, lines=True):
    fold = (x1 - x0) * 0.3
    c.poly([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], DGREY)
    t = 0.06
    c.poly([(x0 + t, y0 + t), (x1 - fold - t * 0.4, y0 + t), (x1 - t, y0 + fold + t * 0.4), (x1 - t, y1 - t),
            (x0 + t, y1 - t)], PAPER)
    if lines:
        for i in range(3):
            yy = y0 + (y1 - y0) * (0.42 + 0.17 * i)
            c.line(x0 + 0.16, yy, x1 - 0.16, yy, 0.05, GREY)


def folder(c, x0, y0, x1, y1, body=YELLOW, edge=DYELLOW):
    h = y1 - y0
    c.rect(x0, y0, x0 + (x1 - x0) * 0.45, y0 + h * 0.3, edge, radius=0.04)
    c.rect(x0, y0 + h * 0.15, x1, y1, edge, radius=0.05)
    c.rect(x0 + 0.04, y0 + h * 0.26, x1 - 0.04, y1 - 0.04, body, radius=0.04)


def plus(c, cx, cy, s, w, color):
    c.rect(cx - s, cy - w / 2, cx + s, cy + w / 2, color, radius=w / 3)
    c.rect(cx - w / 2, cy - s, cx + w / 2, cy + s, color, radius=w / 3)


def cross(c, cx, cy, s, w, color):
    c.line(cx - s, cy - s, cx + s, cy + s, w, color)
    c.line(cx - s, cy + s, cx + s, cy - s, w, color)


def check(c, cx, cy, s, w, color):
    c.line(cx - s, cy, cx - s * 0.25, cy + s * 0.7, w, color)
    c.line(cx - s * 0.25, cy + s * 0.7, cx + s, cy - s * 0.7, w, color)


def question(c, cx, cy, s, w, color):
    c.ring(cx, cy - s * 0.35, s * 0.5, w, color, -60, 200)
    c.line(cx + s * 0.25, cy + s * 0.08, cx, cy + s * 0.3, w, color)
    c.circle(cx, cy + s * 0.75, w * 0.65, color)


def clock(c, cx, cy, r, face=WHITE, rim=BLUE):
    c.circle(cx, cy, r, rim)
    c.circle(cx, cy, r * 0.8, face)
    c.line(cx, cy, cx, cy - r * 0.55, r * 0.16, DGREY)
    c.line(cx, cy, cx + r * 0.42, cy + r * 0.1, r * 0.16, DGREY)


def gear(c, cx, cy, r, color, hole=WHITE):
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        rr = r if (i % 4) in (0, 1) else r * 0.74
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    c.poly(pts, color)
    c.circle(cx, cy, r * 0.32, hole)


def person(c, cx, cy, s, color):
    c.circle(cx, cy - s * 0.45, s * 0.3, color)
    c.rect(cx - s * 0.5, cy - s * 0.05, cx + s * 0.5, cy + s * 0.7, color, radius=s * 0.3)


# ---- the images ---------------------------------------------------------------
def cobalith(color):
    def draw(c):
        c.circle(0.5, 0.5, 0.47, color)
        sync_arrows(c, 0.5, 0.5, 0.27, 0.11, WHITE)
    return draw


def sync_state(color, mark):
    def draw(c):
        c.rect(0.06, 0.06, 0.94, 0.94, color, radius=0.16)
        c.rect(0.12, 0.12, 0.88, 0.88, WHITE, radius=0.12, alpha=0.16)
        sync_arrows(c, 0.5, 0.5, 0.25, 0.09, WHITE)
        if mark == "pause":
            c.rect(0.42, 0.38, 0.47, 0.62, WHITE)
            c.rect(0.53, 0.38, 0.58, 0.62, WHITE)
        elif mark == "error":
            c.rect(0.47, 0.35, 0.53, 0.55, WHITE, radius=0.02)
            c.circle(0.5, 0.63, 0.04, WHITE)
        elif mark == "ready":
            check(c, 0.5, 0.5, 0.1, 0.06, WHITE)
        elif mark == "active":
            c.poly([(0.44, 0.38), (0.62, 0.5), (0.44, 0.62)], WHITE)
    return draw


def d_start(c):
    c.poly([(0.22, 0.12), (0.86, 0.5), (0.22, 0.88)], DGREEN)
    c.poly([(0.29, 0.24), (0.74, 0.5), (0.29, 0.76)], GREEN)


def d_pause(c):
    c.rect(0.2, 0.14, 0.42, 0.86, BLUE, radius=0.05)
    c.rect(0.58, 0.14, 0.8, 0.86, BLUE, radius=0.05)


def d_stop(c):
    c.rect(0.16, 0.16, 0.84, 0.84, DRED, radius=0.08)
    c.rect(0.22, 0.22, 0.78, 0.78, RED, radius=0.06)


def d_add(c):
    plus(c, 0.5, 0.5, 0.4, 0.22, DGREEN)
    plus(c, 0.5, 0.5, 0.34, 0.12, GREEN)


def d_close(c):
    cross(c, 0.5, 0.5, 0.28, 0.2, RED)


def d_save(c):
    c.rect(0.1, 0.1, 0.9, 0.9, DBLUE, radius=0.08)
    c.rect(0.26, 0.1, 0.74, 0.4, LGREY)
    c.rect(0.56, 0.15, 0.66, 0.34, DBLUE)
    c.rect(0.2, 0.56, 0.8, 0.9, WHITE)


def d_options(c):
    gear(c, 0.5, 0.5, 0.45, GREY)


def d_advanced_options(c):
    gear(c, 0.42, 0.42, 0.38, GREY)
    plus(c, 0.74, 0.74, 0.22, 0.12, GREEN)


def d_history(c):
    clock(c, 0.5, 0.5, 0.44)


def d_time(c):
    clock(c, 0.5, 0.5, 0.44, rim=GREEN)


def d_move(up):
    def draw(c):
        if up:
            c.poly([(0.5, 0.08), (0.9, 0.52), (0.64, 0.52), (0.64, 0.92), (0.36, 0.92), (0.36, 0.52), (0.1, 0.52)], BLUE)
        else:
            c.poly([(0.5, 0.92), (0.9, 0.48), (0.64, 0.48), (0.64, 0.08), (0.36, 0.08), (0.36, 0.48), (0.1, 0.48)], BLUE)
    return draw


def d_chart(c):
    c.rect(0.08, 0.86, 0.92, 0.92, DGREY)
    c.rect(0.14, 0.5, 0.32, 0.86, BLUE)
    c.rect(0.41, 0.22, 0.59, 0.86, GREEN)
    c.rect(0.68, 0.4, 0.86, 0.86, AMBER)


def drive(c, y0, y1, led=GREEN):
    c.rect(0.06, y0, 0.94, y1, DGREY, radius=0.08)
    c.rect(0.12, y0 + 0.06, 0.88, y1 - 0.06, LGREY, radius=0.05)
    c.circle(0.76, (y0 + y1) / 2, 0.06, led)


def d_network_drive(c):
    drive(c, 0.1, 0.52)
    c.line(0.5, 0.52, 0.5, 0.78, 0.1, DGREY)
    c.line(0.16, 0.82, 0.84, 0.82, 0.1, BLUE)


def d_hard_disk(c):
    drive(c, 0.26, 0.74)


def d_web(c):
    c.circle(0.5, 0.5, 0.44, BLUE)
    c.ring(0.5, 0.5, 0.3, 0.07, WHITE)
    c.line(0.08, 0.5, 0.92, 0.5, 0.07, WHITE)
    c.line(0.5, 0.08, 0.5, 0.92, 0.07, WHITE)
    c.ring(0.5, 0.5, 0.44, 0.06, DBLUE)


def d_link(c):
    c.ring(0.36, 0.6, 0.2, 0.11, DGREY)
    c.ring(0.64, 0.4, 0.2, 0.11, BLUE)


def d_connect(c):
    # two computers joined by a cable
    c.rect(0.04, 0.18, 0.44, 0.5, DGREY, radius=0.04)
    c.rect(0.08, 0.22, 0.4, 0.46, LBLUE)
    c.rect(0.56, 0.5, 0.96, 0.82, DGREY, radius=0.04)
    c.rect(0.6, 0.54, 0.92, 0.78, LBLUE)
    c.line(0.24, 0.5, 0.24, 0.66, 0.06, DGREY)
    c.line(0.24, 0.66, 0.56, 0.66, 0.06, GREEN)
    c.circle(0.4, 0.66, 0.07, GREEN)


def d_folder_mark(mark, body=YELLOW, edge=DYELLOW):
    def draw(c):
        folder(c, 0.06, 0.14, 0.9, 0.86, body, edge)
        if mark == "add":
            c.circle(0.74, 0.72, 0.24, WHITE)
            plus(c, 0.74, 0.72, 0.17, 0.1, GREEN)
        elif mark == "del":
            c.circle(0.74, 0.72, 0.24, WHITE)
            cross(c, 0.74, 0.72, 0.1, 0.09, RED)
        elif mark == "action":
            c.poly([(0.62, 0.46), (0.46, 0.7), (0.56, 0.7), (0.5, 0.88), (0.7, 0.62), (0.6, 0.62)], RED)
        elif mark == "sync":
            sync_arrows(c, 0.52, 0.6, 0.16, 0.07, BLUE)
    return draw


def d_help(c):
    c.circle(0.5, 0.5, 0.45, BLUE)
    question(c, 0.5, 0.46, 0.3, 0.1, WHITE)


def d_ask(c):
    c.circle(0.5, 0.5, 0.45, GREY)
    question(c, 0.5, 0.46, 0.3, 0.1, WHITE)


def d_ready(c):
    c.circle(0.5, 0.5, 0.44, GREEN)
    check(c, 0.5, 0.5, 0.24, 0.12, WHITE)


def d_idle(c):
    c.circle(0.5, 0.5, 0.42, GREY)
    c.circle(0.5, 0.5, 0.18, LGREY)


def d_error(c):
    c.circle(0.5, 0.5, 0.45, RED)
    cross(c, 0.5, 0.5, 0.18, 0.12, WHITE)


def d_warning(c):
    c.poly([(0.5, 0.06), (0.96, 0.9), (0.04, 0.9)], DAMBER)
    c.poly([(0.5, 0.16), (0.87, 0.84), (0.13, 0.84)], AMBER)
    c.rect(0.45, 0.36, 0.55, 0.64, DGREY, radius=0.03)
    c.circle(0.5, 0.74, 0.055, DGREY)


def d_errors(c):
    page(c, 0.12, 0.06, 0.74, 0.92)
    c.circle(0.7, 0.7, 0.27, RED)
    cross(c, 0.7, 0.7, 0.1, 0.08, WHITE)


def d_sync(c):
    sync_arrows(c, 0.5, 0.5, 0.32, 0.13, BLUE)


def d_sync_files(c):
    page(c, 0.18, 0.06, 0.82, 0.94, lines=False)
    sync_arrows(c, 0.5, 0.55, 0.2, 0.09, BLUE)


def d_file_sync(c):
    page(c, 0.14, 0.06, 0.72, 0.9, lines=True)
    c.circle(0.72, 0.72, 0.26, GREEN)
    sync_arrows(c, 0.72, 0.72, 0.14, 0.06, WHITE)


def d_file_attr(c):
    page(c, 0.18, 0.06, 0.82, 0.94)


def d_file_action(c):
    page(c, 0.14, 0.06, 0.72, 0.9)
    c.poly([(0.8, 0.42), (0.56, 0.72), (0.68, 0.72), (0.6, 0.96), (0.9, 0.62), (0.76, 0.62)], AMBER)


def d_performance(c):
    c.ring(0.5, 0.62, 0.36, 0.14, LGREY, 0, 180)
    c.ring(0.5, 0.62, 0.36, 0.14, GREEN, 100, 180)
    c.ring(0.5, 0.62, 0.36, 0.14, AMBER, 45, 100)
    c.ring(0.5, 0.62, 0.36, 0.14, RED, 0, 45)
    c.line(0.5, 0.62, 0.72, 0.36, 0.08, DGREY)
    c.circle(0.5, 0.62, 0.09, DGREY)


def d_date(c):
    c.rect(0.1, 0.14, 0.9, 0.9, DGREY, radius=0.08)
    c.rect(0.16, 0.34, 0.84, 0.84, WHITE, radius=0.04)
    c.rect(0.1, 0.14, 0.9, 0.32, RED, radius=0.06)
    for i in range(3):
        for j in range(2):
            c.rect(0.24 + i * 0.2, 0.44 + j * 0.2, 0.36 + i * 0.2, 0.56 + j * 0.2, BLUE)


def d_exclude(c):
    c.ring(0.5, 0.5, 0.36, 0.14, RED)
    c.line(0.26, 0.74, 0.74, 0.26, 0.13, RED)


def d_gar(c):
    # waste bin
    c.rect(0.18, 0.16, 0.82, 0.26, DGREY, radius=0.04)
    c.rect(0.4, 0.08, 0.6, 0.18, DGREY, radius=0.03)
    c.poly([(0.22, 0.3), (0.78, 0.3), (0.72, 0.92), (0.28, 0.92)], GREY)
    for x in (0.38, 0.5, 0.62):
        c.line(x, 0.4, x, 0.82, 0.05, LGREY)


def d_plugin(c):
    c.rect(0.14, 0.3, 0.72, 0.86, GREEN, radius=0.06)
    c.circle(0.43, 0.3, 0.13, GREEN)
    c.circle(0.72, 0.58, 0.13, GREEN)


def d_profile(c):
    person(c, 0.5, 0.46, 0.62, BLUE)


def d_profiles(c):
    person(c, 0.64, 0.42, 0.5, LBLUE)
    person(c, 0.38, 0.52, 0.56, BLUE)


def d_folder(c):
    folder(c, 0.06, 0.14, 0.94, 0.86)


IMAGES = {
    "cobalith_16px.png": cobalith(BLUE),
    "cobalith_64px.png": cobalith(BLUE),
    "cobalith_idle_16px.png": cobalith(GREY),
    "cobalith_warning_16px.png": cobalith(AMBER),
    "cobalith_error_16px.png": cobalith(RED),
    "sync_errors_48px.png": sync_state(RED, "error"),
    "sync_ready_48px.png": sync_state(GREEN, "ready"),
    "sync_active_48px.png": sync_state(BLUE, "active"),
    "sync_paused_48px.png": sync_state(AMBER, "pause"),
    "sync_command_48px.png": sync_state(GREY, None),
    "start_16px.png": d_start,
    "pause_16px.png": d_pause,
    "stop_16px.png": d_stop,
    "add_16px.png": d_add,
    "close_16px.png": d_close,
    "save_16px.png": d_save,
    "options_16px.png": d_options,
    "options_32px.png": d_options,
    "advanced_options_16px.png": d_advanced_options,
    "history_16px.png": d_history,
    "time_16px.png": d_time,
    "move_up_16px.png": d_move(True),
    "move_down_16px.png": d_move(False),
    "chart_16px.png": d_chart,
    "network_drive_16px.png": d_network_drive,
    "hard_disk_16px.png": d_hard_disk,
    "web_16px.png": d_web,
    "link_16px.png": d_link,
    "connect_32px.png": d_connect,
    "connect_48px.png": d_connect,
    "add_dir_32px.png": d_folder_mark("add", LBLUE, BLUE),
    "del_dir_32px.png": d_folder_mark("del", LBLUE, BLUE),
    "add_ydir_32px.png": d_folder_mark("add"),
    "del_ydir_32px.png": d_folder_mark("del"),
    "folder_16px.png": d_folder,
    "folder_action_16px.png": d_folder_mark("action"),
    "sync_dirs_16px.png": d_folder_mark("sync"),
    "help_32px.png": d_help,
    "ask_16px.png": d_ask,
    "ready_16px.png": d_ready,
    "idle_16px.png": d_idle,
    "error_16px.png": d_error,
    "warning_16px.png": d_warning,
    "errors_16px.png": d_errors,
    "sync_16px.png": d_sync,
    "sync_files_16px.png": d_sync_files,
    "file_sync_16px.png": d_file_sync,
    "file_attr_16px.png": d_file_attr,
    "file_action_16px.png": d_file_action,
    "performance_16px.png": d_performance,
    "date_16px.png": d_date,
    "exclude_16px.png": d_exclude,
    "gar_16px.png": d_gar,
    "plugin_16px.png": d_plugin,
    "profile_16px.png": d_profile,
    "profiles_16px.png": d_profiles,
}


def size_of(name):
    return int(name.rsplit("_", 1)[1].split("px")[0])


def write_images(table, out_dir, only):
    """Draws each image of table (name -> drawing function) into out_dir as a
    PNG; with only non-empty, just the names it holds."""
    os.makedirs(out_dir, exist_ok=True)
    for name, draw in sorted(table.items()):
        if only and name not in only:
            continue
        c = Canvas(size_of(name))
        draw(c)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(c.png())


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = os.path.join(root, "client", "resources", "images")
    only = set(sys.argv[1:])
    write_images(IMAGES, out_dir, only)
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/images">']
    for name in sorted(IMAGES):
        lines.append('    <file alias="%s">images/%s</file>' % (name, name))
    lines += ['</qresource>', '</RCC>', '']
    with open(os.path.join(root, "client", "resources", "cblgui.qrc"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
