/* Cobalith web charts: the SVG drawing base shared by the statistics and
 * history pages. Small on purpose: elements, text and a drawing surface. */
(function (w) {
  "use strict";
  var NS = "http://www.w3.org/2000/svg";
  var svg = w.CblSvg || {};

  // An SVG element with attributes, appended to parent when given.
  svg.el = function (name, attrs, parent) {
    var e = document.createElementNS(NS, name);
    if (attrs)
      for (var k in attrs)
        if (Object.prototype.hasOwnProperty.call(attrs, k))
          e.setAttribute(k, String(attrs[k]));
    if (parent)
      parent.appendChild(e);
    return e;
  };

  // A text element; the content goes in as text, never as markup.
  svg.text = function (parent, x, y, content, attrs) {
    var a = attrs || {};
    a.x = x;
    a.y = y;
    var t = svg.el("text", a, parent);
    t.textContent = content;
    return t;
  };

  // Empties container and gives it a fresh drawing surface of w x h pixels.
  svg.paper = function (container, width, height) {
    while (container.firstChild)
      container.removeChild(container.firstChild);
    return svg.el("svg", {
      xmlns: NS, width: width, height: height,
      viewBox: "0 0 " + width + " " + height,
      "font-family": "Verdana, Arial, sans-serif", "font-size": 11
    }, container);
  };

  // Rows of a hidden data table as arrays of cell texts.
  svg.tableRows = function (id) {
    var table = document.getElementById(id);
    var out = [];
    if (!table)
      return out;
    var rows = table.getElementsByTagName("tr");
    for (var i = 0; i < rows.length; i++) {
      var cells = rows[i].getElementsByTagName("td");
      var row = [];
      for (var j = 0; j < cells.length; j++)
        row.push(cells[j].textContent);
      out.push(row);
    }
    return out;
  };

  w.CblSvg = svg;
})(window);
