#!/usr/bin/env bash
# Draws the plot of docs/PERFORMANCE.md: time against tree size for the
# comparison with the small change set, warm cache and cold cache side by
# side, from the figures of the report's Comparison table, so that the plot
# can be drawn again without running the suite. bench.sh calls it.
#
#   bench/plot.sh docs/PERFORMANCE.md docs/performance.svg
#
# Axes start at 0 with round ticks (1, 2, 2.5 or 5 times a power of ten);
# sizes are written with thousands separators. Each line has its own colour,
# dash pattern and marker, and lines that lie on each other stay visible: the
# dashed ones are drawn over the solid ones, the hollow markers over the
# filled ones.
set -euo pipefail
doc=${1:?usage: plot.sh PERFORMANCE.md OUT.svg}
svg=${2:?usage: plot.sh PERFORMANCE.md OUT.svg}

awk -F '|' '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function secs(s) { s = trim(s); sub(/ s$/, "", s); return s + 0 }
function commas(n,   s, out) {
  s = sprintf("%d", n); out = ""
  while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
  return s out
}
# A round step that divides `top` into about `want` parts.
function step(top, want,   raw, p, m, k, c) {
  raw = top / want; p = 1
  while (p * 10 <= raw) p *= 10
  while (p > raw) p /= 10
  split("1 2 2.5 5 10", c, " ")
  for (k = 1; k <= 5; k++) if (c[k] * p >= raw) return c[k] * p
  return 10 * p
}
function label(v,   s) {
  s = sprintf("%.3f", v); sub(/0+$/, "", s); sub(/\.$/, "", s); return s
}
/^## / { table = ($0 ~ /^## Comparison/) }
table && NF > 8 && trim($4) == "small change set" {
  n = trim($2) + 0; mode = trim($3)
  if (!(n in seen)) { seen[n] = 1; sizes[++nsizes] = n }
  t[mode, n, 1] = secs($5); t[mode, n, 2] = secs($6); t[mode, n, 3] = secs($7); t[mode, n, 4] = secs($8)
  have[mode] = 1
  if (n > maxn) maxn = n
}
END {
  if (nsizes == 0) { print "plot.sh: no figures in the Comparison table" > "/dev/stderr"; exit 1 }
  # The series, in drawing order: solid ones first, then the dashed ones.
  name[1] = "tarvex";          color[1] = "#d62728"; dash[1] = "";      width[1] = 3;   mark[1] = "dot"
  name[2] = "rsync -n";        color[2] = "#1f77b4"; dash[2] = "";      width[2] = 2;   mark[2] = "diamond"
  name[3] = "floor, 1 thread"; color[3] = "#555555"; dash[3] = "2,3";   width[3] = 2;   mark[3] = "triangle"
  name[4] = "floor, 2 threads"; color[4] = "#2ca02c"; dash[4] = "7,4";  width[4] = 2;   mark[4] = "square"
  order[1] = 1; order[2] = 2; order[3] = 3; order[4] = 4
  npanel = 0
  if ("warm" in have) { panel[++npanel] = "warm"; title["warm"] = "Warm cache" }
  if ("cold" in have) { panel[++npanel] = "cold"; title["cold"] = "Cold cache (caches dropped before each run)" }
  pw = 400; ph = 300; left = 70; top = 50; gap = 90; bottom = 60
  W = left + npanel * pw + (npanel - 1) * gap + 30; H = top + ph + bottom + 40
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"12\">\n", W, H
  printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", W, H
  printf "<text x=\"%d\" y=\"20\" font-size=\"14\">Comparison with the small change set: median seconds against files per tree</text>\n", left
  xstep = step(maxn, 4); xtop = xstep * int((maxn + xstep - 1) / xstep)
  for (p = 1; p <= npanel; p++) {
    mode = panel[p]; x0 = left + (p - 1) * (pw + gap); y0 = top + ph
    maxt = 0
    for (s = 1; s <= nsizes; s++) for (k = 1; k <= 4; k++) if (t[mode, sizes[s], k] > maxt) maxt = t[mode, sizes[s], k]
    ystep = step(maxt, 5); ytop = ystep * int((maxt + ystep * 0.999) / ystep)
    if (ytop < maxt) ytop += ystep
    printf "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">%s</text>\n", x0, top - 12, title[mode]
    for (v = 0; v <= ytop + ystep / 1000; v += ystep) {
      y = y0 - v / ytop * ph
      printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>\n", x0, y, x0 + pw, y
      printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s s</text>\n", x0 - 6, y + 4, label(v)
    }
    for (v = 0; v <= xtop + xstep / 1000; v += xstep) {
      x = x0 + v / xtop * pw
      printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\"/>\n", x, y0, x, y0 + 5
      printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x, y0 + 19, commas(v)
    }
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", x0, y0, x0 + pw, y0
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", x0, top, x0, y0
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">files per tree</text>\n", x0 + pw / 2, y0 + 38
    for (o = 1; o <= 4; o++) {
      k = order[o]; pts = ""
      for (s = 1; s <= nsizes; s++) {
        px[s] = x0 + sizes[s] / xtop * pw; py[s] = y0 - t[mode, sizes[s], k] / ytop * ph
        pts = pts sprintf("%.1f,%.1f ", px[s], py[s])
      }
      printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%s\"%s points=\"%s\"/>\n", color[k], width[k], dash[k] == "" ? "" : " stroke-dasharray=\"" dash[k] "\"", pts
      for (s = 1; s <= nsizes; s++) marker(mark[k], px[s], py[s], color[k])
    }
  }
  # The legend, below the panels.
  ly = top + ph + bottom + 15; lx = left
  for (k = 1; k <= 4; k++) {
    printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n", lx, ly, lx + 34, ly, color[k], width[k], dash[k] == "" ? "" : " stroke-dasharray=\"" dash[k] "\""
    marker(mark[k], lx + 17, ly, color[k])
    printf "<text x=\"%d\" y=\"%d\">%s</text>\n", lx + 42, ly + 4, name[k]
    lx += 60 + 7 * length(name[k])
  }
  print "</svg>"
}
function marker(kind, x, y, c) {
  if (kind == "dot") printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n", x, y, c
  else if (kind == "diamond") printf "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\"/>\n", x, y - 5, x + 5, y, x, y + 5, x - 5, y, c
  else if (kind == "triangle") printf "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"white\" fill-opacity=\"0\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", x, y - 6, x + 6, y + 5, x - 6, y + 5, c
  else printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"11\" height=\"11\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", x - 5.5, y - 5.5, c
}
' "$doc" >"$svg.tmp"
mv "$svg.tmp" "$svg"
