/* History page: the line chart of 'history_chart_data' (index, value per
 * row), with the y axis of 'yaxis_format' (min and max attributes, rows of
 * value and label), drawn into 'history_chart'. */
function updateHistoryChart() {
  "use strict";
  var svg = window.CblSvg;
  var container = document.getElementById("history_chart");
  if (!svg || !container || !svg.lineChart)
    return;
  var rows = svg.tableRows("history_chart_data");
  var points = [];
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].length < 2)
      continue;
    var x = parseFloat(rows[i][0]), y = parseFloat(rows[i][1]);
    if (isFinite(x) && isFinite(y))
      points.push([x, y]);
  }
  if (!points.length)
    return;
  var opts = { width: 560, height: 260, yticks: [] };
  var axis = document.getElementById("yaxis_format");
  if (axis) {
    opts.ymin = parseFloat(axis.getAttribute("min"));
    opts.ymax = parseFloat(axis.getAttribute("max"));
    var ticks = svg.tableRows("yaxis_format");
    for (i = 0; i < ticks.length; i++)
      if (ticks[i].length >= 2 && isFinite(parseFloat(ticks[i][0])))
        opts.yticks.push([parseFloat(ticks[i][0]), ticks[i][1]]);
  }
  var paper = svg.lineChart(container, points, opts);
  paper.setAttribute("id", "history_svg");
}
