"""Wake latency figures of a soak: min, median, 99th percentile and max, and
a plot of the latency per cycle as an SVG file written by hand (no plotting
package needed)."""
import math

WIDTH, HEIGHT = 960, 360
LEFT, RIGHT, TOP, BOTTOM = 70, 20, 40, 50


def percentile(sorted_values, fraction):
    """Nearest-rank percentile of values already sorted."""
    if not sorted_values:
        raise ValueError("no values")
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def summary(values):
    """(min, median, 99th percentile, max) of the values."""
    ordered = sorted(values)
    return ordered[0], percentile(ordered, 0.5), percentile(ordered, 0.99), ordered[-1]


def nice_step(span, ticks=5):
    raw = span / ticks if span > 0 else 1.0
    power = 10 ** math.floor(math.log10(raw))
    return next(step * power for step in (1, 2, 5, 10) if step * power >= raw)


def write_svg(path, values, title, unit="ms"):
    """One point per cycle (cycle on x, latency on y) with the median and the
    99th percentile as lines."""
    lowest, median, p99, highest = summary(values)
    top = highest * 1.05 if highest > 0 else 1.0
    width, height = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    count = len(values)

    def x(index):
        return LEFT + (index / max(count - 1, 1)) * width

    def y(value):
        return TOP + height - (value / top) * height

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
             f'font-family="sans-serif" font-size="12">',
             f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
             f'<text x="{WIDTH / 2}" y="20" text-anchor="middle" font-size="14">{title}</text>']
    step = nice_step(top)
    tick = 0.0
    while tick <= top:
        parts.append(f'<line x1="{LEFT}" y1="{y(tick):.1f}" x2="{LEFT + width}" y2="{y(tick):.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{LEFT - 6}" y="{y(tick) + 4:.1f}" text-anchor="end">{tick:g}</text>')
        tick += step
    cycle_step = nice_step(count, 8)
    cycle = 0
    while cycle <= count:
        position = LEFT + (max(cycle - 1, 0) / max(count - 1, 1)) * width
        parts.append(f'<text x="{position:.1f}" y="{TOP + height + 18}" text-anchor="middle">{cycle:g}</text>')
        cycle += cycle_step
    parts.append(f'<text x="{LEFT + width / 2}" y="{HEIGHT - 8}" text-anchor="middle">cycle</text>')
    parts.append(f'<text x="16" y="{TOP + height / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 16 {TOP + height / 2})">wake latency ({unit})</text>')
    parts.append(f'<rect x="{LEFT}" y="{TOP}" width="{width}" height="{height}" fill="none" stroke="black"/>')
    points = " ".join(f"{x(index):.1f},{y(value):.1f}" for index, value in enumerate(values))
    parts.append(f'<polyline points="{points}" fill="none" stroke="#1f77b4" stroke-width="0.8"/>')
    for value, colour, label in ((median, "#2ca02c", "median"), (p99, "#d62728", "99th percentile")):
        parts.append(f'<line x1="{LEFT}" y1="{y(value):.1f}" x2="{LEFT + width}" y2="{y(value):.1f}" '
                     f'stroke="{colour}" stroke-dasharray="4 3"/>')
        parts.append(f'<text x="{LEFT + width - 4}" y="{y(value) - 4:.1f}" text-anchor="end" fill="{colour}">'
                     f'{label} {value:.2f} {unit}</text>')
    parts.append(f'<text x="{LEFT + 6}" y="{TOP + 14}">min {lowest:.2f}, max {highest:.2f} {unit}, '
                 f'{count} cycles</text>')
    parts.append("</svg>")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(parts) + "\n")
