/* Cobalith web charts: colours, number texts and legends. Needs
 * raphael-min.js. */
(function (w) {
  "use strict";
  var svg = w.CblSvg;
  if (!svg)
    return;

  svg.colors = ["#3d7cc9", "#e8822a", "#55a84a", "#c9413d", "#8a63b8", "#2fa3a3",
                "#c9b03d", "#b8637f", "#6b7d8f", "#7fb83d", "#3d4fc9", "#a35a2f"];
  svg.color = function (i) { return svg.colors[i % svg.colors.length]; };

  // 1234567.5 -> "1,234,567.5"; at most two decimals.
  svg.formatNumber = function (v) {
    var neg = v < 0;
    var s = Math.abs(Math.round(v * 100) / 100).toString();
    var parts = s.split(".");
    parts[0] = parts[0].replace(/\B(?=(\d{3})+(?!\d))/g, ",");
    return (neg ? "-" : "") + parts.join(".");
  };

  // A legend of coloured squares and texts, one line each, from (x, y).
  svg.legend = function (parent, x, y, entries, maxWidth) {
    var g = svg.el("g", { "class": "legend" }, parent);
    for (var i = 0; i < entries.length; i++) {
      var ly = y + i * 20;
      svg.el("rect", { x: x, y: ly - 10, width: 12, height: 12, fill: entries[i].color,
                       stroke: "#555", "stroke-width": 0.5 }, g);
      var t = svg.text(g, x + 18, ly, entries[i].text, { fill: "#222" });
      if (maxWidth && t.getComputedTextLength && t.getComputedTextLength() > maxWidth) {
        var s = entries[i].text;
        while (s.length > 4 && t.getComputedTextLength() > maxWidth) {
          s = s.substring(0, s.length - 2);
          t.textContent = s + "\u2026";
        }
      }
    }
    return g;
  };
})(window);
