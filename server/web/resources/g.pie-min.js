/* Cobalith web charts: pie charts. Needs raphael-min.js and g.raphael-min.js. */
(function (w) {
  "use strict";
  var svg = w.CblSvg;
  if (!svg)
    return;

  function point(cx, cy, r, angle) {
    return [cx + r * Math.cos(angle), cy + r * Math.sin(angle)];
  }

  // Draws one slice per positive value around (cx, cy) with radius r,
  // starting at twelve o'clock, clockwise. Returns the slice elements.
  svg.pie = function (parent, cx, cy, r, values) {
    var total = 0, i;
    for (i = 0; i < values.length; i++)
      if (values[i] > 0)
        total += values[i];
    var g = svg.el("g", { "class": "pie" }, parent);
    var slices = [];
    if (total <= 0) {
      svg.el("circle", { cx: cx, cy: cy, r: r, fill: "#eee", stroke: "#999" }, g);
      return slices;
    }
    var angle = -Math.PI / 2;
    for (i = 0; i < values.length; i++) {
      var v = values[i] > 0 ? values[i] : 0;
      if (v <= 0)
        continue;
      var sweep = 2 * Math.PI * v / total;
      var e;
      if (sweep >= 2 * Math.PI - 1e-9) {
        e = svg.el("circle", { cx: cx, cy: cy, r: r }, g);
      } else {
        var a = point(cx, cy, r, angle), b = point(cx, cy, r, angle + sweep);
        e = svg.el("path", {
          d: "M" + cx + "," + cy + " L" + a[0].toFixed(2) + "," + a[1].toFixed(2) +
             " A" + r + "," + r + " 0 " + (sweep > Math.PI ? 1 : 0) + ",1 " +
             b[0].toFixed(2) + "," + b[1].toFixed(2) + " Z"
        }, g);
      }
      e.setAttribute("fill", svg.color(i));
      e.setAttribute("stroke", "#fff");
      e.setAttribute("stroke-width", "1.5");
      e.setAttribute("class", "slice");
      slices.push(e);
      angle += sweep;
    }
    return slices;
  };
})(window);
