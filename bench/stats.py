"""Medians, spreads and ratios of the rounds' figures; None marks a figure a run lacks."""
import statistics


def present(values):
    return [v for v in values if v is not None]


def med(values):
    values = present(values)
    return statistics.median(values) if values else None


def spread(values, scale=1000, unit=" ms", digits=0):
    """median (min–max) of the values that are there, scaled; seconds to ms by default."""
    values = present(values)
    if not values:
        return "n/a"
    f = f"{{:,.{digits}f}}"
    m = f.format(statistics.median(values) * scale)
    if len(values) == 1:
        return m + unit
    return f"{m}{unit} ({f.format(min(values) * scale)}–{f.format(max(values) * scale)})"


def ratio_spread(values):
    return spread(values, scale=1, unit="", digits=3)


def percent_spread(values):
    return spread(values, scale=100, unit=" %", digits=2)


def pair_ratios(a, b):
    """a[i] / b[i] for the pairs where both are there: each round's two sides ran
    back to back, so a slow stretch of the machine slows both alike."""
    return [x / y for x, y in zip(a, b) if x is not None and y]


def mib(kb):
    return f"{kb / 1024:,.1f} MiB" if kb else "n/a"


def rotated(steps, i):
    """The round's steps in an order that rotates, so that no step always follows another."""
    k = i % len(steps)
    return steps[k:] + steps[:k]
